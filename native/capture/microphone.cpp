// Microphone "authorization": the sound server either offers a default source
// or it does not. There is nothing to ask the user for.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "bridge_internal.hpp"
#include "quilmark_capture.h"

namespace quilmark::capture_bridge {
namespace {

// One deadline covers connecting and both queries together, counted from when the client is built,
// so a slow connect leaves less time for the queries.
constexpr auto kPulseDeadline = std::chrono::seconds(5);

// Filled in by the server callbacks; `have_server_info` is set even when the reply carries no
// info, leaving `default_source` empty, which counts as "no source".
struct Query {
    bool failed = false;
    bool have_server_info = false;
    std::string default_source;
    bool source_done = false;
    bool source_found = false;
};

class PulseClient {
public:
    // When the main loop cannot be made, `context_` stays null and `connect` then returns false
    // before the loop is ever run.
    PulseClient() {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "quilmark");
    }
    // The context is disconnected and released before the loop it was built on is freed.
    ~PulseClient() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Runs the loop until `ready()` holds; false on failure or past the deadline.
    template <class Pred>
    bool run_until(Pred ready) {
        // Each pass blocks at most for the time left; with 1.2 s left, `pa_mainloop_prepare` gets
        // 1,200,000 µs. The five-second bound keeps that within `int`.
        while (!ready()) {
            auto left = deadline_ - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            if (pa_mainloop_prepare(loop_, int(usec)) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
            // A failed or terminated context ends the wait at once instead of running out the
            // deadline.
            if (context_failed()) return false;
        }
        return true;
    }

    bool connect() {
        if (!context_) return false;
        // NOAUTOSPAWN: when no sound server runs, none is started, so the connect fails and the
        // status becomes denied.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        return run_until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    }

    // The default source exists: 1; it does not: 0; no answer: -1.
    int default_source_exists() {
        Query q;
        pa_operation* op = pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* query = static_cast<Query*>(data);
                if (info && info->default_source_name) query->default_source = info->default_source_name;
                query->have_server_info = true;
            },
            &q);
        if (!op) return -1;
        bool ok = run_until([&] { return q.have_server_info; });
        pa_operation_unref(op);
        if (!ok) return -1;
        // A server without a default source name answers "does not exist" without a second query.
        if (q.default_source.empty()) return 0;

        op = pa_context_get_source_info_by_name(
            context_, q.default_source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* query = static_cast<Query*>(data);
                if (eol) query->source_done = true;  // end of list, or an error (no such source)
                else if (info) query->source_found = true;
            },
            &q);
        if (!op) return -1;
        ok = run_until([&] { return q.source_done; });
        pa_operation_unref(op);
        if (!ok) return -1;
        return q.source_found ? 1 : 0;
    }

private:
    bool context_failed() const {
        auto s = pa_context_get_state(context_);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kPulseDeadline;
};

}  // namespace
}  // namespace quilmark::capture_bridge

// Any failure (no server, no answer in time, an exception) reads as denied; only a default source
// the server confirms gives authorized.
extern "C" int32_t quilmark_microphone_status(void) {
    try {
        quilmark::capture_bridge::PulseClient client;
        if (!client.connect()) return QUILMARK_MIC_DENIED;
        return client.default_source_exists() == 1 ? QUILMARK_MIC_AUTHORIZED : QUILMARK_MIC_DENIED;
    } catch (...) {
        return QUILMARK_MIC_DENIED;
    }
}

extern "C" int32_t quilmark_microphone_request(void) {
    // The check blocks on the sound server for up to its deadline, so it is refused on the main
    // thread with -1.
    if (quilmark::capture_bridge::on_main_thread()) return -1;
    // The status is never "not determined" here, so there is nothing to ask.
    return quilmark_microphone_status();
}

// The capture bridge's region captures: one worker thread talks to the server, callers wait for it with a deadline.
#include "quilmark_capture.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge_geometry.hpp"
#include "bridge_internal.hpp"
#include "buffer_cache.hpp"
#include "pixel_sink.hpp"
#include "region_capture.hpp"

namespace quilmark::capture_bridge {

namespace {
std::atomic<bool> g_main_recorded{false};
pthread_t g_main_thread;
}  // namespace

bool on_main_thread() {
    if (g_main_recorded.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_main_thread)) return true;
    return g_main_context_is_owner(g_main_context_default());
}

namespace {

constexpr auto kCaptureTimeout = std::chrono::seconds(10);

// One capture in flight: the worker delivers into it unless the caller gave up.
struct Request {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;      // the worker delivered
    bool abandoned = false; // the caller timed out; the worker frees what it made
    Capture result;
    PointRect rect;
    std::optional<quilmark_capture_sink> sink;  // the caller's storage, when it gave one
    WriteGate gate;                              // closed when the caller gave up
};

// The one thread that talks to the server for region captures. It lives as
// long as the process, so the memory it hands out comes back to the same
// allocator arena and is reused instead of being faulted in afresh each time.
class CaptureWorker {
public:
    static CaptureWorker& get() {
        static CaptureWorker* worker = new CaptureWorker();  // never destroyed: detached thread
        return *worker;
    }
    void submit(std::shared_ptr<Request> request) {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(request));
        cv_.notify_one();
    }
    // A buffer came back: the worker looks again when to release kept ones.
    void poke() {
        std::lock_guard lock(m_);
        cv_.notify_one();
    }

private:
    CaptureWorker() { std::thread([this] { run(); }).detach(); }
    void run() {
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(m_);
                while (queue_.empty()) {
                    // Between captures the worker also releases buffers kept too long.
                    if (auto at = buffers().next_expiry()) {
                        if (cv_.wait_until(lock, *at) == std::cv_status::timeout) {
                            lock.unlock();
                            buffers().release_idle();
                            lock.lock();
                        }
                    } else {
                        cv_.wait(lock);
                    }
                }
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            {
                std::lock_guard lock(request->m);
                if (request->abandoned) continue;
            }
            const Sink sink = request->sink ? Sink{&*request->sink, &request->gate} : Sink{};
            Capture result;
            try {
                result = capture_locked(request->rect, sink);
            } catch (...) {
                result = Capture{};
            }
            std::lock_guard lock(request->m);
            if (request->abandoned) {
                if (result.status == QUILMARK_CAPTURE_OK) release_storage(sink, result.pixels);
                continue;
            }
            request->result = result;
            request->done = true;
            request->cv.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Request>> queue_;
};

}  // namespace
}  // namespace quilmark::capture_bridge

using namespace quilmark::capture_bridge;

namespace quilmark::capture_bridge {
namespace {

int32_t capture(double x, double y, double width, double height, const quilmark_capture_sink* sink,
                uint8_t** out_pixels, intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    if (!out_pixels || !out_len || !out_width || !out_height) return QUILMARK_CAPTURE_INVALID;
    *out_pixels = nullptr;
    *out_len = 0;
    *out_width = 0;
    *out_height = 0;
    if (on_main_thread()) return QUILMARK_CAPTURE_MAIN_THREAD;
    const PointRect r{x, y, width, height};
    if (!valid_request(r)) return QUILMARK_CAPTURE_INVALID;

    try {
        auto request = std::make_shared<Request>();
        request->rect = r;
        if (sink) request->sink = *sink;
        CaptureWorker::get().submit(request);

        std::unique_lock lock(request->m);
        if (!request->cv.wait_for(lock, kCaptureTimeout, [&] { return request->done; })) {
            request->abandoned = true;
            lock.unlock();
            // Nothing is written into the caller's storage once this returns.
            request->gate.close();
            return QUILMARK_CAPTURE_TIMEOUT;
        }
        const Capture& c = request->result;
        if (c.status != QUILMARK_CAPTURE_OK) return c.status;
        *out_pixels = c.pixels;
        *out_len = intptr_t(c.len);
        *out_width = c.width;
        *out_height = c.height;
        return QUILMARK_CAPTURE_OK;
    } catch (...) {
        return QUILMARK_CAPTURE_FAILED;  // no worker thread or no memory for the request
    }
}

}  // namespace
}  // namespace quilmark::capture_bridge

extern "C" int32_t quilmark_capture_rgba(double x, double y, double width, double height, uint8_t** out_pixels,
                                         intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    return capture(x, y, width, height, nullptr, out_pixels, out_len, out_width, out_height);
}

extern "C" int32_t quilmark_capture_rgba_into(double x, double y, double width, double height,
                                              const quilmark_capture_sink* sink, uint8_t** out_pixels,
                                              intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    if (!sink || !sink->storage) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_len) *out_len = 0;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return QUILMARK_CAPTURE_INVALID;
    }
    return capture(x, y, width, height, sink, out_pixels, out_len, out_width, out_height);
}

extern "C" void quilmark_capture_free(void* pixels) {
    if (buffers().give_back(pixels)) {
        try {
            CaptureWorker::get().poke();
        } catch (...) {
            // No worker: the kept buffer is reused or released by the next capture's worker.
        }
    }
}

extern "C" void quilmark_capture_set_main_thread(void) {
    g_main_thread = pthread_self();
    g_main_recorded.store(true, std::memory_order_release);
}

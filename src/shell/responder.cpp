// Answers to one page's invoke, sent once from any thread.
#include <webkit2/webkit2.h>

#include "mainloop/mainloop.hpp"
#include "shell_internal.hpp"

namespace quilmark::shell {

using detail::finish;

// One State is shared by every copy of a Responder. It holds a reference on the request until send
// or release drops it, and done allows only one answer.
struct Responder::State {
    explicit State(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~State() {
        // If nobody answered, the last copy sends a 400; otherwise release runs, which does
        // nothing once send has cleared the request.
        if (!done.exchange(true)) send(400, "text/plain; charset=utf-8", "command ended without an answer");
        else release();
    }
    // Clearing request first keeps release from unreferencing it again. Finishing and
    // unreferencing run on the main thread and are posted there when called elsewhere.
    void send(guint status, std::string type, std::string body) {
        WebKitURISchemeRequest* r = request;
        request = nullptr;
        auto fin = [r, status, type = std::move(type), body = std::move(body)]() mutable {
            finish(r, status, type, std::move(body));
            g_object_unref(r);
        };
        if (mainloop::is_main_thread()) fin();
        else mainloop::post(std::move(fin));
    }
    void release() {
        if (!request) return;
        WebKitURISchemeRequest* r = request;
        request = nullptr;
        if (mainloop::is_main_thread()) g_object_unref(r);
        else mainloop::post([r] { g_object_unref(r); });
    }
    WebKitURISchemeRequest* request;
    std::atomic<bool> done{false};
};

Responder::Responder(WebKitURISchemeRequest* request) : state_(std::make_shared<State>(request)) {}

void Responder::json(std::string json_text) const {
    // Of concurrent calls, only the first to flip done sends. A default-constructed Responder has
    // no state and ignores every call.
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(200, "application/json", std::move(json_text));
}

void Responder::bytes(std::string data) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(200, "application/octet-stream", std::move(data));
}

void Responder::error(std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(400, "text/plain; charset=utf-8", std::move(text));
}

bool Responder::answered() const { return state_ && state_->done.load(); }

}  // namespace quilmark::shell

#include "mainloop/mainloop.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quilmark::mainloop {

namespace {
struct Posted {
    std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    p->fn();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }
}  // namespace

bool is_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post(std::function<void()> fn) {
    // Always queued, even from the main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Posted{std::move(fn)}, drop_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void post_and_wait(const std::function<void()>& fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The flag is set by a guard owned by the posted closure, so the waiter
    // also wakes when the closure is dropped without running.
    struct Signal {
        std::mutex& m;
        std::condition_variable& cv;
        bool& done;
        Signal(std::mutex& m_, std::condition_variable& cv_, bool& done_) : m(m_), cv(cv_), done(done_) {}
        Signal(const Signal&) = delete;
        ~Signal() {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }
    };
    auto signal = std::make_shared<Signal>(m, cv, done);
    post([&fn, signal]() mutable {
        fn();
        signal.reset();
    });
    signal.reset();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace quilmark::mainloop

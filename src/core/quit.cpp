#include "core/quit.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quilmark::quit {

namespace {
std::atomic<bool> raised{false};
std::mutex lock;
std::condition_variable woken;
}  // namespace

void request() {
    {
        std::lock_guard l(lock);
        raised.store(true, std::memory_order_release);
    }
    woken.notify_all();
}

bool requested() { return raised.load(std::memory_order_acquire); }

bool sleep_for(std::chrono::milliseconds d) {
    std::unique_lock l(lock);
    return !woken.wait_for(l, d, [] { return raised.load(std::memory_order_acquire); });
}

}  // namespace quilmark::quit

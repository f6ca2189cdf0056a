#include "core/quit.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quilmark::quit {

namespace {
std::atomic<bool> raised{false};
// Never destroyed: threads that outlive main (a process that leaves without
// joining them, or exits while they sleep) may still wait on these, and
// destroying a condition variable with waiters blocks the exit for ever.
std::mutex& lock = *new std::mutex;
std::condition_variable& woken = *new std::condition_variable;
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

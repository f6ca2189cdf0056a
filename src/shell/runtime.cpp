/*
 * Runs application work on two asio thread pools and on dedicated threads, counting each piece
 * from hand-over to end so quitting can wait for it. Pools::counted wraps every task with a shared
 * Ticket that raises the count under count_lock and lowers it, with a notify, when the last copy
 * of the wrapper dies. drain pumps the caller's loop while polling that count and then joins; the
 * destructor joins unconditionally.
 */
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/shell.hpp"

namespace quilmark::shell {

struct Runtime::Pools {
    Pools(unsigned w, unsigned b) : workers(w), blocking(b) {}
    asio::thread_pool workers;
    asio::thread_pool blocking;
    std::mutex threads_lock;
    std::vector<std::thread> threads;

    mutable std::mutex count_lock;
    std::condition_variable ended;
    size_t running = 0;

    // Counts one piece of work from its hand-over to its end, however it ends.
    struct Ticket {
        Pools* pools;
        explicit Ticket(Pools* p) : pools(p) {
            std::lock_guard l(pools->count_lock);
            ++pools->running;
        }
        Ticket(const Ticket&) = delete;
        ~Ticket() {
            {
                std::lock_guard l(pools->count_lock);
                --pools->running;
            }
            pools->ended.notify_all();
        }
    };
    std::function<void()> counted(std::function<void()> task) {
        auto ticket = std::make_shared<Ticket>(this);
        return [task = std::move(task), ticket]() mutable {
            // The ticket is moved into a local so the count drops as soon as the task returns or
            // throws. A wrapper that never runs still drops the count when destroyed.
            auto done = std::move(ticket);
            task();
        };
    }

    void join() {
        workers.join();
        blocking.join();
        std::vector<std::thread> all;
        {
            std::lock_guard l(threads_lock);
            // Swapping the threads out under the lock keeps spawn_thread from touching the vector
            // being joined.
            all.swap(threads);
        }
        for (auto& t : all)
            if (t.joinable()) t.join();
    }
};

Runtime::Runtime(unsigned workers, unsigned blocking) : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() { pools_->join(); }

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, pools_->counted(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task) {
    asio::post(pools_->blocking, pools_->counted(std::move(task)));
}

void Runtime::spawn_thread(std::function<void()> body) {
    std::lock_guard l(pools_->threads_lock);
    pools_->threads.emplace_back(pools_->counted(std::move(body)));
}

size_t Runtime::running() const {
    std::lock_guard l(pools_->count_lock);
    return pools_->running;
}

// pump runs without count_lock held, and each wait lasts at most 10 ms, so a 1500 ms limit allows
// about 150 rounds plus pump time. On false nothing is joined.
bool Runtime::drain(std::chrono::milliseconds limit, const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pump) pump();
        std::unique_lock l(pools_->count_lock);
        if (pools_->running == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pools_->ended.wait_for(l, std::chrono::milliseconds(10));
    }
    pools_->join();
    return true;
}

}  // namespace quilmark::shell

/*
 * Runs queued jobs on at most `slots` threads that share one FIFO queue. submit pushes a job and
 * starts a thread through the ThreadStarter only while fewer than `slots` are counted. Each thread
 * takes jobs from the front until it finds the queue empty or the pool stopping, then lowers the
 * count and signals `ended`. The shared State lets detached threads outlive the pool object. stop
 * drops the queued jobs and waits for the count to reach zero, and the destructor repeats that
 * until it does.
 */
#include "ai_tasks/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quilmark::ai_tasks {

// Shared with every thread of the pool, so it outlives the pool object for
// as long as one of them still runs.
struct WorkerPool::State {
    // Never 0: the constructor turns 0 into 1.
    size_t slots = 1;
    ThreadStarter starter;
    mutable std::mutex lock;
    std::condition_variable ended;
    std::deque<PoolJob> queue;
    // Threads running or being started; submit raises it before calling the starter.
    size_t threads = 0;
    // Once set, submit drops new jobs and threads exit after their current job.
    bool stopping = false;
};

namespace {

void work(const std::shared_ptr<WorkerPool::State>& s) {
    for (;;) {
        PoolJob job;
        {
            std::lock_guard l(s->lock);
            // The exit decision and the decrement happen under the lock submit holds while pushing
            // and counting. A job pushed after a thread decided to leave therefore sees the
            // lowered count and starts a thread.
            if (s->stopping || s->queue.empty()) {
                --s->threads;
                s->ended.notify_all();
                return;
            }
            job = std::move(s->queue.front());
            s->queue.pop_front();
        }
        // An exception must not end the thread (and with it the process).
        try {
            // Runs outside the lock, so submit, withdraw and stop are not held up by a job. A job
            // without `run` is skipped.
            if (job.run) job.run();
        } catch (...) {
        }
    }
}

}  // namespace

// std::thread throws std::system_error when no thread can be created; that becomes false.
bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

WorkerPool::WorkerPool(size_t slots, ThreadStarter starter) : state_(std::make_shared<State>()) {
    state_->slots = slots == 0 ? 1 : slots;
    state_->starter = std::move(starter);
}

WorkerPool::~WorkerPool() {
    // Waits in one-hour rounds until no thread runs, so destruction blocks until running jobs
    // finish; queued ones are dropped by stop.
    while (!stop(std::chrono::hours(1))) {
    }
}

void WorkerPool::submit(PoolJob job) {
    // The copy keeps State alive through the starter call and the cleanup below.
    const auto s = state_;
    ThreadStarter starter;
    {
        std::lock_guard l(s->lock);
        // After stop the job is dropped silently, with neither `run` nor `cannot_start` called.
        if (s->stopping) return;
        s->queue.push_back(std::move(job));
        if (s->threads >= s->slots) return;
        ++s->threads;
        // Copied under the lock and called outside it, since the started body takes the same lock.
        starter = s->starter;
    }
    if (starter([s] { work(s); })) return;

    // No thread: when none of the pool runs either, nothing will ever take
    // the waiting jobs, and each is told so.
    std::vector<PoolJob> stranded;
    {
        std::lock_guard l(s->lock);
        --s->threads;
        s->ended.notify_all();
        // A pool thread still running will drain the queue, so jobs stay. With slots 2 and one
        // thread busy, a failed start leaves the count at 1 and the queue in place.
        if (s->threads == 0) {
            stranded.assign(std::make_move_iterator(s->queue.begin()), std::make_move_iterator(s->queue.end()));
            s->queue.clear();
        }
    }
    // Callbacks run after the lock is released.
    for (auto& j : stranded)
        if (j.cannot_start) j.cannot_start();
}

// Finds only jobs still waiting; one already taken by a thread is not found. The first match by
// key is removed.
std::optional<PoolJob> WorkerPool::withdraw(const std::string& key) {
    std::lock_guard l(state_->lock);
    auto& queue = state_->queue;
    auto it = std::find_if(queue.begin(), queue.end(), [&](const PoolJob& j) { return j.key == key; });
    if (it == queue.end()) return std::nullopt;
    PoolJob job = std::move(*it);
    queue.erase(it);
    return job;
}

bool WorkerPool::queued(const std::string& key) const {
    std::lock_guard l(state_->lock);
    const auto& queue = state_->queue;
    return std::any_of(queue.begin(), queue.end(), [&](const PoolJob& j) { return j.key == key; });
}

// Drops queued jobs without calling `cannot_start` and lets running jobs finish. Returns whether
// every thread ended within `limit`.
bool WorkerPool::stop(std::chrono::milliseconds limit) {
    std::unique_lock l(state_->lock);
    state_->stopping = true;
    state_->queue.clear();
    return state_->ended.wait_for(l, limit, [&] { return state_->threads == 0; });
}

bool WorkerPool::stopped() const {
    std::lock_guard l(state_->lock);
    return state_->stopping;
}

void WorkerPool::set_starter(ThreadStarter starter) {
    std::lock_guard l(state_->lock);
    // An empty starter falls back to plain detached threads.
    state_->starter = starter ? std::move(starter) : ThreadStarter(start_detached_thread);
}

// Counts threads still being started as well as running ones.
size_t WorkerPool::threads() const {
    std::lock_guard l(state_->lock);
    return state_->threads;
}

}  // namespace quilmark::ai_tasks

#pragma once
// A bounded set of worker threads running jobs in the order they came: at
// most `slots` jobs run at once, the others wait in a queue. Threads are
// started on demand and end when the queue is empty.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quilmark::ai_tasks {

struct PoolJob {
    // Names the job for withdraw(); may be empty.
    std::string key;
    // Must not throw: an exception that reaches the pool is swallowed there
    // and the job counts as ended.
    std::function<void()> run;
    // Called (on the submitting thread) when no thread could be started to
    // run the job, so that nothing is left waiting silently.
    std::function<void()> cannot_start;
};

// Starts `body` on a thread of its own that nobody joins; false when the
// system refused the thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

class WorkerPool {
public:
    explicit WorkerPool(size_t slots, ThreadStarter starter = start_detached_thread);
    // Stops and waits for the running jobs, as long as they take.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job and starts a thread when a slot is free. After stop()
    // the job is dropped unrun.
    void submit(PoolJob job);
    // Takes the first queued job of that key out of the queue before it
    // starts; none when no such job waits (it runs already, or never came).
    std::optional<PoolJob> withdraw(const std::string& key);
    // Whether a job of that key waits in the queue (not started yet).
    bool queued(const std::string& key) const;
    // No job starts any more; the queued ones are dropped. Waits up to
    // `limit` for the running ones to end; true when none runs any more.
    bool stop(std::chrono::milliseconds limit);
    bool stopped() const;
    // Threads that have not ended yet.
    size_t threads() const;
    // What starts the threads from now on.
    void set_starter(ThreadStarter starter);

    // Shared with the pool's threads (opaque).
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quilmark::ai_tasks

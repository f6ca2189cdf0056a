// The bounded workers: a limit on running jobs, jobs that cannot get a
// thread, and stopping with jobs still blocked.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ai_tasks/worker_pool.hpp"
#include "test_support/polling.hpp"

namespace quilmark::ai_tasks {
namespace {

using namespace std::chrono_literals;

// Jobs that hold until opened, recording how many ran at once.
struct Gate {
    // m guards every field except ended; each job holds it until cv.wait releases it, so any
    // reader of started must lock it too.
    std::mutex m;
    std::condition_variable cv;
    // Set once by release; jobs made after that pass straight through, because the wait predicate
    // is already true.
    bool open = false;
    int running = 0;
    // Highest value running ever reached, so it records how many jobs were running at once at the
    // peak.
    int most = 0;
    std::vector<int> started;
    // Atomic so wait_for can poll it without taking m.
    std::atomic<int> ended{0};

    // The job records its number, counts itself running, blocks until the gate opens, then counts
    // itself ended; when cannot_start is given, the pool's refusal to give the job a thread
    // increments it.
    PoolJob job(int n, std::atomic<int>* cannot_start = nullptr) {
        PoolJob j;
        j.run = [this, n] {
            std::unique_lock l(m);
            started.push_back(n);
            most = std::max(most, ++running);
            cv.wait(l, [&] { return open; });
            --running;
            ++ended;
        };
        if (cannot_start) j.cannot_start = [cannot_start] { ++*cannot_start; };
        return j;
    }
    // open is set under the lock before notify_all, so a job cannot test the predicate, miss the
    // wake-up and sleep forever.
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    size_t started_count() {
        std::lock_guard l(m);
        return started.size();
    }
};

// Ten blocked jobs on three slots: exactly three start and three threads exist; after the release
// all ten end and the thread count falls to zero.
TEST(WorkerPool, RunsAtMostItsSlotsAtOnceInOrderAndEndsEveryJob) {
    Gate gate;
    WorkerPool pool(3);
    for (int i = 0; i < 10; ++i) pool.submit(gate.job(i));
    // Each started job keeps its slot until the gate opens, so the other seven stay queued.
    ASSERT_TRUE(test_support::wait_for([&] { return gate.started_count() == 3; }, 10s));
    EXPECT_EQ(pool.threads(), 3u);
    gate.release();
    ASSERT_TRUE(test_support::wait_for([&] { return gate.ended == 10; }, 10s));
    // Threads leave after their last job, so the count is polled apart from ended.
    ASSERT_TRUE(test_support::wait_for([&] { return pool.threads() == 0; }, 10s));
    EXPECT_LE(gate.most, 3);
    EXPECT_EQ(gate.started_count(), 10u);

    // Waiting jobs leave the queue in the order they came.
    Gate open;
    // Opened before any submit, so on one slot the jobs run one after another.
    open.release();
    WorkerPool one(1);
    for (int i = 0; i < 6; ++i) one.submit(open.job(i));
    ASSERT_TRUE(test_support::wait_for([&] { return open.ended == 6; }, 10s));
    std::lock_guard l(open.m);
    EXPECT_EQ(open.started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The second constructor argument starts threads; this one refuses every time without running the
// body.
TEST(WorkerPool, AJobNoThreadCanTakeIsToldSo) {
    std::atomic<int> refused{0};
    Gate gate;
    {
        WorkerPool pool(2, [](std::function<void()>) { return false; });
        pool.submit(gate.job(1, &refused));
        pool.submit(gate.job(2, &refused));
        // Both refusals are reported during submit itself, before the pool is destroyed.
        EXPECT_EQ(refused, 2);
        EXPECT_EQ(pool.threads(), 0u);
    }
    // Even destroying the pool does not run the refused jobs.
    EXPECT_EQ(gate.started_count(), 0u);

    // A refused second thread leaves the job to the first one, which runs it.
    std::atomic<int> starts{0};
    refused = 0;
    // Only the first call starts a real detached thread; job 2, refused its own thread, waits in
    // the queue for the first one, so cannot_start is never called.
    WorkerPool pool(2, [&](std::function<void()> body) { return ++starts == 1 && start_detached_thread(std::move(body)); });
    pool.submit(gate.job(1, &refused));
    pool.submit(gate.job(2, &refused));
    ASSERT_TRUE(test_support::wait_for([&] { return gate.started_count() == 1; }, 10s));
    gate.release();
    ASSERT_TRUE(test_support::wait_for([&] { return gate.ended == 2; }, 10s));
    EXPECT_EQ(refused, 0);
}

TEST(WorkerPool, AQueuedJobCanBeWithdrawnARunningOneCannot) {
    Gate gate;
    WorkerPool pool(1);
    auto keyed = [&](int n, std::string key) {
        PoolJob j = gate.job(n);
        j.key = std::move(key);
        return j;
    };
    pool.submit(keyed(1, "a"));
    pool.submit(keyed(2, "b"));
    pool.submit(keyed(3, "c"));
    ASSERT_TRUE(test_support::wait_for([&] { return gate.started_count() == 1; }, 10s));
    // The single thread has taken a, so it is no longer queued and cannot be withdrawn.
    EXPECT_FALSE(pool.queued("a"));  // running
    EXPECT_TRUE(pool.queued("b"));
    EXPECT_FALSE(pool.withdraw("a"));
    // withdraw removes the queued job and hands it back with its key, so a second withdraw of b
    // finds nothing.
    auto b = pool.withdraw("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->key, "b");
    EXPECT_FALSE(pool.withdraw("b"));
    EXPECT_FALSE(pool.queued("b"));
    EXPECT_FALSE(pool.withdraw("z"));
    gate.release();
    ASSERT_TRUE(test_support::wait_for([&] { return gate.ended == 2; }, 10s));
    std::lock_guard l(gate.m);
    // b was withdrawn, so only 1 and 3 ran, in submit order.
    EXPECT_EQ(gate.started, (std::vector<int>{1, 3}));
}

// The worker contains the throw and takes the next job; job 1 can end because the gate was opened
// first.
TEST(WorkerPool, AJobThatThrowsEndsAloneAndTheNextOneRuns) {
    Gate gate;
    gate.release();
    WorkerPool pool(1);
    PoolJob bad;
    bad.run = [] { throw std::runtime_error("broken"); };
    pool.submit(std::move(bad));
    pool.submit(gate.job(1));
    ASSERT_TRUE(test_support::wait_for([&] { return gate.ended == 1; }, 10s));
}

TEST(WorkerPool, StopReturnsWithJobsStillBlockedAndStartsNothingMore) {
    Gate gate;
    WorkerPool pool(1);
    pool.submit(gate.job(1));
    pool.submit(gate.job(2));
    ASSERT_TRUE(test_support::wait_for([&] { return gate.started_count() == 1; }, 10s));
    // With job 1 still blocked, a 50 ms stop returns false, yet the pool is stopped from then on.
    EXPECT_FALSE(pool.stop(50ms));
    EXPECT_TRUE(pool.stopped());
    // Neither this job nor the queued job 2 is ever started after stop.
    pool.submit(gate.job(3));
    gate.release();
    // Once job 1 is released, stop returns true within the longer limit; the counts show job 1 was
    // the only job that ran.
    EXPECT_TRUE(pool.stop(10s));
    EXPECT_EQ(gate.ended, 1);
    EXPECT_EQ(gate.started_count(), 1u);
}

}  // namespace
}  // namespace quilmark::ai_tasks

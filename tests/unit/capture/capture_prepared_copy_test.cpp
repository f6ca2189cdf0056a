// The prepared-copy slot: the newest request wins, a copy is handed over only
// for exactly its capture and selection, and the copy action waits for one
// still in the making.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "capture/prepared_copy.hpp"

using namespace quilmark;
using namespace quilmark::capture;
using namespace std::chrono_literals;

namespace {

// take matches both the generation and every field of the selection rectangle exactly.
const CopyKey kKey{7, Rect{10, 20, 300, 200}};

// A 3x2 copy whose png bytes carry mark, so a test can tell which job made it.
PreparedCopy copy_of(uint8_t mark) { return PreparedCopy{3, 2, {mark, mark}}; }

// A job that reports its start and holds until released.
struct HeldJob {
    std::promise<void> started;
    std::promise<void> release;
    // Shared so the job can keep its own copy and wait on it. started can be set only once, so
    // each HeldJob serves a single job.
    std::shared_future<void> released = release.get_future().share();
    PrepareCopyJob job(uint8_t mark) {
        return [this, mark, released = released] {
            started.set_value();
            released.wait();
            return std::optional<PreparedCopy>(copy_of(mark));
        };
    }
};

}  // namespace

TEST(PreparedCopySlot, WaitsForTheCopyInTheMakingAndHandsItOverOnce) {
    PreparedCopySlot slot;
    HeldJob held;
    slot.prepare(kKey, held.job(1));
    held.started.get_future().wait();
    auto taken = std::async(std::launch::async, [&] { return slot.take(kKey); });
    // While the job is held, take is still waiting after 50 ms.
    EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout) << "handed over before it was made";
    held.release.set_value();
    const auto made = taken.get();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->png, copy_of(1).png);
    EXPECT_EQ(made->width, 3u);
    // Handing the copy over empties the slot, so a second take gets nothing.
    EXPECT_FALSE(slot.take(kKey)) << "one copy is handed over once";
}

TEST(PreparedCopySlot, NewestRequestWinsAndStaleWorkIsNeverStartedOrKept) {
    PreparedCopySlot slot;
    HeldJob first;
    std::atomic<int> middle_runs = 0;
    const CopyKey middle{7, Rect{0, 0, 10, 10}};
    const CopyKey newest{7, Rect{0, 0, 20, 20}};
    slot.prepare(kKey, first.job(1));
    first.started.get_future().wait();
    // Replaced by newest before the first job is released, so this job must never run.
    slot.prepare(middle, [&] {
        ++middle_runs;
        return std::optional<PreparedCopy>(copy_of(2));
    });
    slot.prepare(newest, [] { return std::optional<PreparedCopy>(copy_of(3)); });
    EXPECT_FALSE(slot.take(kKey)) << "a replaced request is not handed over";
    first.release.set_value();
    // The first job's result, which finishes after release, is not kept. take returns newest's
    // copy.
    const auto made = slot.take(newest);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->png, copy_of(3).png);
    EXPECT_EQ(middle_runs, 0) << "a request replaced before it started must not run";
    EXPECT_FALSE(slot.take(middle));
}

TEST(PreparedCopySlot, AnythingButTheExactKeyFallsBackAndLeavesTheCopy) {
    PreparedCopySlot slot;
    slot.prepare(kKey, [] { return std::optional<PreparedCopy>(copy_of(1)); });
    // Each key differs from kKey by one in a single field. None of them takes the copy, and the
    // copy is still there for kKey afterwards.
    const CopyKey others[] = {
        {8, kKey.region},
        {6, kKey.region},
        {7, Rect{11, 20, 300, 200}},
        {7, Rect{10, 21, 300, 200}},
        {7, Rect{10, 20, 301, 200}},
        {7, Rect{10, 20, 300, 199}},
    };
    for (const CopyKey& other : others)
        EXPECT_FALSE(slot.take(other)) << other.generation << " " << other.region.x << "," << other.region.y << " "
                                       << other.region.width << "x" << other.region.height;
    EXPECT_TRUE(slot.take(kKey));
}

TEST(PreparedCopySlot, SameRequestAgainIsNotMadeTwice) {
    PreparedCopySlot slot;
    std::atomic<int> runs = 0;
    auto job = [&] {
        ++runs;
        return std::optional<PreparedCopy>(copy_of(1));
    };
    slot.prepare(kKey, job);
    // Preparing a key that is already prepared does not start the job again, so it runs once.
    slot.prepare(kKey, job);
    ASSERT_TRUE(slot.take(kKey));
    EXPECT_EQ(runs, 1);
}

TEST(PreparedCopySlot, FailedJobsAndDropsHandOverNothing) {
    PreparedCopySlot slot;
    // An empty result and a thrown exception both leave nothing to take.
    slot.prepare(kKey, [] { return std::optional<PreparedCopy>(); });
    EXPECT_FALSE(slot.take(kKey));
    slot.prepare(kKey, []() -> std::optional<PreparedCopy> { throw std::bad_alloc(); });
    EXPECT_FALSE(slot.take(kKey));

    // A drop while the copy action waits ends the wait empty-handed.
    HeldJob held;
    slot.prepare(kKey, held.job(1));
    held.started.get_future().wait();
    auto taken = std::async(std::launch::async, [&] { return slot.take(kKey); });
    // Gives take time to start waiting before the drop.
    std::this_thread::sleep_for(20ms);
    slot.drop();
    EXPECT_FALSE(taken.get());
    // Releasing after the drop lets the held job return.
    held.release.set_value();

    // Made, then dropped (the capture ended): gone.
    slot.prepare(kKey, [] { return std::optional<PreparedCopy>(copy_of(2)); });
    // A copy already made is discarded by drop too.
    slot.drop();
    EXPECT_FALSE(slot.take(kKey));
}

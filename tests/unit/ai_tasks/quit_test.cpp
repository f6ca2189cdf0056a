// Quitting with AI jobs running and waiting (a process of its own: the
// application's workers stop for good).
#include <gtest/gtest.h>

#include "ai_tasks/lifecycle.hpp"
#include "app_fixture.hpp"
#include "fake_job.hpp"
#include "test_support/polling.hpp"

namespace quilmark::ai_tasks {
namespace {

using namespace std::chrono_literals;

class Quit : public testing::AppFixture {};

TEST_F(Quit, StopLeavesEveryUnfinishedTaskProcessingForTheNextStart) {
    testing::FakeJob job;
    job.hold = true;
    job.failure = "the request gave up";
    set_job_runner(job.runner());
    std::vector<AiTask> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(testing::sample_task("t" + std::to_string(i), kProcessing));
    store(tasks);

    resume_unfinished(*app);
    ASSERT_TRUE(test_support::wait_for([&] { return job.seen().size() == kMaxRunningJobs; }, 30s));
    EXPECT_FALSE(stop_workers(100ms));  // the running jobs still hold

    // Their requests give up; the queued tasks never start.
    job.release();
    EXPECT_TRUE(stop_workers(30s));
    EXPECT_EQ(busy_workers(), 0u);
    EXPECT_EQ(job.seen().size(), kMaxRunningJobs);
    EXPECT_EQ(stored(), tasks);

    spawn_worker(*app, "t0", JobMode::Resume);
    EXPECT_EQ(busy_workers(), 0u);
    EXPECT_EQ(job.seen().size(), kMaxRunningJobs);
    set_job_runner(nullptr);
}

}  // namespace
}  // namespace quilmark::ai_tasks

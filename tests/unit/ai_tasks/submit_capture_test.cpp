// One image into a new task through the real task list with a stand-in job:
// the staging file, the task's own copy as file 1, the layer split's size
// rule before anything is written, and a failed creation that can be
// repeated once its cause is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/submit.hpp"
#include "app_fixture.hpp"
#include "encode/decode.hpp"
#include "fake_job.hpp"
#include "test_support/painted_image.hpp"
#include "test_support/polling.hpp"

namespace quilmark::ai_tasks {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each pixel's colour depends on its position and is fully opaque, so a changed or shifted pixel
// fails the comparison.
RgbaImage picture(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 3), p[2] = uint8_t(x ^ y), p[3] = 255;
    });
}

// Each test gets the job runner and the service URL. TearDown releases any held job and waits
// until no worker is busy before clearing both, so no worker outlives the test.
class SubmitCapture : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        set_job_runner(job.runner());
        ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);
    }
    void TearDown() override {
        // Releasing comes first; a job still held would keep its worker busy, and the wait would
        // time out.
        job.release();
        EXPECT_TRUE(test_support::wait_for([] { return busy_workers() == 0; }, 30s));
        set_job_runner(nullptr);
        ::unsetenv("QUILMARK_AI_SERVICE_URL");
    }
    // What lies directly in ai/originals: the tasks' folders, and any
    // staging file left behind.
    std::vector<fs::path> originals() {
        // With no originals folder, the list is empty.
        std::vector<fs::path> out;
        if (fs::exists(ai() / "originals"))
            for (const auto& e : fs::directory_iterator(ai() / "originals")) out.push_back(e.path());
        return out;
    }

    testing::FakeJob job;
};

// The task's folder is the only entry in originals, so the staging file is gone, and 1.png decodes
// to the same size and pixels. The task's first job runs in Create mode.
TEST_F(SubmitCapture, TheImageBecomesTheTasksFileOneAndTheStagingFileGoes) {
    const RgbaImage image = picture(300, 200);
    auto task = submit_capture(*app, image, false);
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_EQ(task->status, kProcessing);
    EXPECT_FALSE(task->multi_image);
    EXPECT_EQ(task->original_path, (ai() / "originals" / task->id / "1.png").string());
    EXPECT_EQ(originals(), std::vector<fs::path>{ai() / "originals" / task->id});
    auto stored = encode::read_image_file(task->original_path);
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->width, 300u);
    EXPECT_EQ(stored->height, 200u);
    EXPECT_EQ(stored->pixels, image.pixels);
    ASSERT_TRUE(test_support::wait_for([&] { return !job.seen().empty(); }, 30s));
    EXPECT_EQ(job.seen().front(), std::make_pair(task->id, JobMode::Create));
}

// At a width of 1920 the limit lies between 136 and 137 rows. A refusal happens before any file or
// record is written, and the limit does not apply without layers.
TEST_F(SubmitCapture, TheLayerSplitRuleIsAppliedOnlyWhenLayersAreAsked) {
    auto refused = submit_capture(*app, picture(1920, 136), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kLayerSplitTooThin);
    EXPECT_TRUE(originals().empty());
    EXPECT_TRUE(stored().empty());

    auto layered = submit_capture(*app, picture(1920, 137), true);
    ASSERT_TRUE(layered) << layered.error().display();
    EXPECT_TRUE(layered->layer_decomposition);
    auto plain = submit_capture(*app, picture(1920, 136), false);
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_FALSE(plain->layer_decomposition);
    EXPECT_EQ(stored().size(), 2u);
}

// An unreadable list makes creation fail without leaving a staging file. Once the list is removed,
// the same call succeeds and leaves one task folder.
TEST_F(SubmitCapture, AFailedCreationLeavesNoStagingFileAndCanBeRepeated) {
    fs::create_directories(ai());
    testing::write_file(ai() / "tasks.json", "{not a list");
    auto failed = submit_capture(*app, picture(40, 30), false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(originals().empty());

    fs::remove(ai() / "tasks.json");
    auto again = submit_capture(*app, picture(40, 30), false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(originals().size(), 1u);
}

// Without the service URL, the submission is refused before anything is written.
TEST_F(SubmitCapture, NothingIsWrittenWithoutAConfiguredService) {
    ::unsetenv("QUILMARK_AI_SERVICE_URL");
    auto refused = submit_capture(*app, picture(40, 30), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "AI 整理尚未配置");
    EXPECT_TRUE(originals().empty());
}

}  // namespace
}  // namespace quilmark::ai_tasks

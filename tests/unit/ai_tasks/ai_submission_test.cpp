// Submitting an overlay's selection with stand-in steps: the order of the
// steps, the refusals (stale capture, a submission under way) and what a
// failed submission leaves behind; and the layer split's size rule.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai_tasks/submission.hpp"
#include "ai_tasks/submit.hpp"

using namespace quilmark;
using namespace quilmark::ai_tasks;

namespace {

// Steps that record what they were asked; each may be told to fail.
struct Recorder {
    // Names of the steps run, in order. burn is recorded without going through answer, so it
    // cannot be made to fail.
    std::vector<std::string> calls;
    // What current_generation reports; request(7) matches it unless a test changes one side.
    uint64_t generation = 7;
    // The step whose answer fails with the text "<step> failed"; no step fails when this is unset.
    std::optional<std::string> failing;
    std::optional<Rect> remembered;
    std::optional<uint64_t> ended;
    std::optional<std::pair<double, double>> prompted;
    // Runs at the start of submit, before its answer; the busy test blocks in it to keep a
    // submission under way.
    std::function<void()> during_submit = [] {};

    Status answer(const std::string& what) {
        calls.push_back(what);
        // Comparing the optional to a string is true only when it is set and equal.
        if (failing == what) return AppError::msg(what + " failed");
        return {};
    }
    SubmissionSteps steps() {
        SubmissionSteps s;
        s.require_signed_in = [this] { return answer("sign-in"); };
        s.current_generation = [this] { return generation; };
        s.crop = [this](const Rect& r) -> Result<RgbaImage> {
            QM_TRY(answer("crop"));
            RgbaImage image;
            image.width = r.width;
            image.height = r.height;
            // A zeroed RGBA image of the region's size at 4 bytes a pixel, so 30x20 gives 2400
            // bytes.
            image.pixels.assign(size_t(r.width) * r.height * 4, 0);
            return image;
        };
        s.remember_region = [this](const Rect& r) { remembered = r; };
        s.burn_annotations = [this](RgbaImage&, const std::vector<encode::anotacion::Anotacion>&) {
            calls.push_back("burn");
        };
        s.submit = [this](const RgbaImage& image, bool layers) -> Result<AiTask> {
            during_submit();
            QM_TRY(answer(layers ? "submit-layers" : "submit"));
            AiTask task;
            // The id carries the cropped width, so "t-30" shows the image came from the 30-wide
            // region.
            task.id = "t-" + std::to_string(image.width);
            task.layer_decomposition = layers;
            return task;
        };
        s.end_capture = [this](uint64_t g) { ended = g; };
        s.show_submitted = [this](double x, double y) { prompted = std::pair{x, y}; };
        return s;
    }
};

SubmissionRequest request(uint64_t generation, bool with_mark = false) {
    SubmissionRequest r;
    // The centre is (-100 + 30/2, 40 + 20/2) = (-85, 50), and the region reaches remember_region
    // unchanged, negative x included.
    r.region = Rect{-100, 40, 30, 20};
    r.generation = generation;
    // One default annotation is enough to make the burn step run.
    if (with_mark) r.annotations.push_back(encode::anotacion::Anotacion{});
    return r;
}

}  // namespace

TEST(AiSubmission, ASubmissionOfTheCurrentCaptureRunsEveryStepAndEndsThatCapture) {
    for (bool with_mark : {false, true}) {
        Recorder r;
        std::mutex busy;
        auto task = submit_selection(busy, r.steps(), request(7, with_mark));
        ASSERT_TRUE(task) << task.error().display();
        EXPECT_EQ(task->id, "t-30");
        const std::vector<std::string> expected =
            with_mark ? std::vector<std::string>{"sign-in", "crop", "burn", "submit"}
                      : std::vector<std::string>{"sign-in", "crop", "submit"};
        EXPECT_EQ(r.calls, expected);
        EXPECT_EQ(r.remembered, (Rect{-100, 40, 30, 20}));
        EXPECT_EQ(r.ended, 7u);
        // The prompt at the region's centre, halves kept.
        EXPECT_EQ(r.prompted, (std::pair{-85.0, 50.0}));
        EXPECT_TRUE(busy.try_lock()) << "the submission lock is released";
        busy.unlock();
    }
}

TEST(AiSubmission, AStaleOrMissingCaptureIsRefusedBeforeAnythingIsCut) {
    // Every pair where either side is 0, or where the two differ, is refused; sign-in still runs
    // first.
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {0, 7}, {8, 7}, {7, 8}};  // {on screen, asked}
    for (const auto& [current, asked] : cases) {
        Recorder r;
        r.generation = current;
        std::mutex busy;
        auto task = submit_selection(busy, r.steps(), request(asked));
        ASSERT_FALSE(task) << current << " " << asked;
        EXPECT_EQ(task.error().display(), kStaleCapture);
        EXPECT_EQ(r.calls, std::vector<std::string>{"sign-in"});
        EXPECT_FALSE(r.remembered);
        EXPECT_FALSE(r.ended);
        EXPECT_FALSE(r.prompted);
    }
}

TEST(AiSubmission, AFailedStepLeavesTheCaptureSubmittable) {
    // {failing step, region remembered}
    const std::pair<std::string, bool> cases[] = {{"sign-in", false}, {"crop", false}, {"submit", true}};
    for (const auto& [failing, remembered] : cases) {
        Recorder r;
        r.failing = failing;
        std::mutex busy;
        auto task = submit_selection(busy, r.steps(), request(7));
        ASSERT_FALSE(task) << failing;
        EXPECT_EQ(task.error().display(), failing + " failed");
        EXPECT_EQ(r.remembered.has_value(), remembered) << failing;
        EXPECT_FALSE(r.ended) << failing;
        EXPECT_FALSE(r.prompted) << failing;
        // The cause gone, the same capture goes through.
        r.failing.reset();
        // ended stayed unset and the generation is still 7, so the same request is accepted on the
        // second try.
        auto again = submit_selection(busy, r.steps(), request(7));
        ASSERT_TRUE(again) << failing << ": " << again.error().display();
        EXPECT_EQ(r.ended, 7u);
    }
}

TEST(AiSubmission, ASecondSubmissionWhileOneIsUnderWayIsRefusedAtOnce) {
    Recorder first;
    std::mutex busy;
    std::promise<void> inside, release;
    // inside tells the main thread that the first submission is within submit; release lets that
    // submission finish.
    first.during_submit = [&] {
        inside.set_value();
        release.get_future().wait();
    };
    auto running = std::async(std::launch::async, [&] { return submit_selection(busy, first.steps(), request(7)); });
    // Waiting here guarantees the mutex is held when the second submission arrives.
    inside.get_future().wait();

    Recorder second;
    auto refused = submit_selection(busy, second.steps(), request(7));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kSubmissionBusy);
    // The busy check comes after sign-in and before crop, and it does not wait for the lock.
    EXPECT_EQ(second.calls, std::vector<std::string>{"sign-in"});
    EXPECT_FALSE(second.ended);

    // Must be set before running.get(), which would otherwise block forever.
    release.set_value();
    auto done = running.get();
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(first.ended, 7u);
}

TEST(AiSubmission, TheLayerFlagReachesTheSubmission) {
    Recorder r;
    std::mutex busy;
    SubmissionRequest req = request(7);
    req.layer_decomposition = true;
    auto task = submit_selection(busy, r.steps(), req);
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_TRUE(task->layer_decomposition);
    // submit is the last recorded call, so its name shows which flag it got.
    EXPECT_EQ(r.calls.back(), "submit-layers");
}

TEST(LayerSplit, TheImageBroughtTo1920OnItsLongerSideNeedsEnoughPixels) {
    struct Case {
        uint32_t width, height;
        bool accepted;
    };
    // The longer side is scaled to 1920 and the shorter side must reach 137. For example, 100x10
    // scales by 19.2 to 192, 1000x60 scales by 1.92 to about 115, and 3840x272 halves to exactly
    // 136; 0x0 is refused.
    const Case cases[] = {
        {1920, 136, false}, {1920, 137, true}, {136, 1920, false}, {137, 1920, true},
        {100, 10, true},      // 1920 × 192
        {1000, 60, false},    // 1920 × 115
        {512, 512, true},     {3840, 272, false}, {3840, 273, true},  // 1920 × 136.5 rounds up to 137
        {1, 1, true},         {0, 0, false},
    };
    for (const Case& c : cases) {
        auto checked = check_layer_split(c.width, c.height);
        EXPECT_EQ(bool(checked), c.accepted) << c.width << "x" << c.height;
        if (!checked) {
            EXPECT_EQ(checked.error().display(), kLayerSplitTooThin);
        }
    }
}

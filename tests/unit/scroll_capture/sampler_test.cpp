// The scroll sampler on a synthetic page, and the preview's size.
#include <gtest/gtest.h>

#include "test_support/bit_mix.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "scroll_capture/sampler.hpp"

namespace {

using namespace quilmark;
using namespace quilmark::scroll_capture;
using namespace std::chrono_literals;

using test_support::mix;

// Rows [top, top + rows) of a tall page whose rows all differ.
RgbaImage page(uint32_t top, uint32_t rows, uint32_t width = 200) {
    RgbaImage img(width, rows);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t h = mix((x / 3) * 7919u + (top + y) * 104729u);
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(h);
            p[1] = uint8_t(h >> 8);
            p[2] = uint8_t(h >> 16);
            p[3] = 255;
        }
    return img;
}

// A grab function that scrolls by `steps[i]` rows before picture i and sets
// the stop flag once the steps are used up; it records every status seen.
struct Scroller {
    SamplerShared& shared;
    std::vector<int> steps;
    uint32_t rows = 120;
    int64_t top = 0;
    size_t taken = 0;
    std::vector<std::optional<std::string>> statuses;

    Result<RgbaImage> operator()() {
        statuses.push_back(shared.status());
        if (taken < steps.size()) top += steps[taken];
        else shared.stop.store(true);
        ++taken;
        return page(uint32_t(std::max<int64_t>(top, 0)), rows);
    }
};

TEST(Sampler, StitchesASteadyScrollDownAndBackUpWithoutDuplicates) {
    SamplerShared shared;
    Scroller s{shared, {0, 30, 30, 30, 30, -30, -30, 30, 30, 30}, 120, 0, 0, {}};
    auto image = stitch::run_sampler(shared, std::ref(s), 1ms);
    ASSERT_TRUE(image) << image.error().display();
    const RgbaImage expected = page(0, 120 + 150);
    EXPECT_EQ(image->width, expected.width);
    EXPECT_EQ(image->height, expected.height);
    EXPECT_TRUE(image->pixels == std::vector<uint8_t>(expected.pixels.begin(), expected.pixels.end()));
    EXPECT_EQ(shared.status(), std::nullopt);
    auto preview = shared.preview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->revision, 270u);
    EXPECT_TRUE(preview->url.starts_with("data:image/png;base64,iVBORw0KGgo"));
}

TEST(Sampler, TooFastIsReportedUntilAFrameMatchesAgain) {
    SamplerShared shared;
    // A jump, three more frames that cannot be matched either, a jump back.
    Scroller s{shared, {0, 30, 500, 0, 0, 0, -500, 30}, 120, 0, 0, {}};
    auto image = stitch::run_sampler(shared, std::ref(s), 1ms);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, 120u + 60u);
    // Status as seen before each grab. Picture k + 1 is grabbed while picture
    // k may still be stitched, so it shows the outcome of picture k − 1 or k.
    ASSERT_GE(s.statuses.size(), 9u);
    for (size_t k : {4, 5, 6}) EXPECT_EQ(s.statuses[k], std::optional<std::string>(kTooFast)) << k;
    EXPECT_EQ(s.statuses[8], std::nullopt);
    EXPECT_EQ(shared.status(), std::nullopt);
}

TEST(Sampler, RefusesStoppedAndTooSmallStarts) {
    {
        SamplerShared shared;
        shared.stop = true;
        auto r = stitch::run_sampler(shared, [] { return Result<RgbaImage>(page(0, 100)); }, 1ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), kCancelled);
        EXPECT_EQ(shared.status(), std::optional<std::string>(kCancelled));
    }
    {
        SamplerShared shared;
        auto r = stitch::run_sampler(shared, [] { return Result<RgbaImage>(page(0, 30)); }, 1ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), kSizeLimit);
    }
    {
        SamplerShared shared;
        auto r = stitch::run_sampler(shared, [] { return Result<RgbaImage>(AppError::msg("no picture")); }, 1ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(shared.status(), std::optional<std::string>("no picture"));
    }
}

TEST(Sampler, ALaterCaptureErrorKeepsTheImageAndShowsTheError) {
    SamplerShared shared;
    int n = 0;
    auto r = stitch::run_sampler(
        shared,
        [&]() -> Result<RgbaImage> {
            if (n++ < 2) return page(uint32_t(n) * 20, 100);
            return AppError::msg("display gone");
        },
        1ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->height, 120u);
    EXPECT_EQ(shared.status(), std::optional<std::string>("display gone"));
}

TEST(Sampler, StopsAtTheLengthLimitAndKeepsTheImage) {
    // 40,000 rows at most: a 400-row window scrolled 200 rows a frame.
    SamplerShared shared;
    int64_t top = 0;
    size_t grabs_after_limit = 0;
    auto r = stitch::run_sampler(
        shared,
        [&]() -> Result<RgbaImage> {
            if (shared.status() == std::optional<std::string>(kLengthLimit)) ++grabs_after_limit;
            top += 200;
            return page(uint32_t(top), 400, 64);
        },
        0ms);
    ASSERT_TRUE(r);
    EXPECT_LE(r->height, 40'000u);
    EXPECT_GT(r->height, 39'600u);
    EXPECT_EQ(shared.status(), std::optional<std::string>(kLengthLimit));
    EXPECT_EQ(grabs_after_limit, 1u);  // the final picture only
}

// Pictures of a page scrolled 20 rows a frame, that checks that no two grabs
// ever run at once and can hold picture `hold` until released.
struct HeldScroll {
    size_t hold = SIZE_MAX;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<size_t> taken{0};
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;

    Result<RgbaImage> operator()() {
        if (running.fetch_add(1) != 0) overlapped = true;
        const size_t n = taken++;
        if (n == hold) {
            std::unique_lock l(lock);
            holding = true;
            changed.notify_all();
            changed.wait(l, [&] { return released; });
        }
        running.fetch_sub(1);
        return page(uint32_t(std::min<size_t>(n, hold)) * 20, 100);
    }
    void wait_held() {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return holding; });
    }
    void release() {
        std::lock_guard l(lock);
        released = true;
        changed.notify_all();
    }
};

TEST(Sampler, StopWhileAGrabIsInFlightKeepsThatPictureAndTakesOneMore) {
    SamplerShared shared;
    HeldScroll grab;
    grab.hold = 4;
    Result<RgbaImage> result = AppError::msg("not run");
    std::thread sampler([&] { result = stitch::run_sampler(shared, std::ref(grab), 1ms); });
    grab.wait_held();
    shared.stop.store(true, std::memory_order_release);
    grab.release();
    sampler.join();
    ASSERT_TRUE(result) << result.error().display();
    // The held picture is stitched, then the last one (which stays put).
    EXPECT_EQ(grab.taken.load(), 6u);
    EXPECT_FALSE(grab.overlapped.load());
    const RgbaImage expected = page(0, 100 + 4 * 20);
    EXPECT_EQ(result->height, expected.height);
    EXPECT_TRUE(result->pixels == std::vector<uint8_t>(expected.pixels.begin(), expected.pixels.end()));
    EXPECT_EQ(shared.status(), std::nullopt);
}

TEST(Sampler, AnExceptionWhileGrabbingKeepsTheImageAndShowsTheError) {
    SamplerShared shared;
    int n = 0;
    auto r = stitch::run_sampler(
        shared,
        [&]() -> Result<RgbaImage> {
            if (n++ == 3) throw std::bad_alloc();
            return page(uint32_t(n) * 20, 100);
        },
        1ms);
    ASSERT_TRUE(r) << r.error().display();
    const RgbaImage expected = page(20, 100 + 2 * 20);
    EXPECT_TRUE(r->pixels == std::vector<uint8_t>(expected.pixels.begin(), expected.pixels.end()));
    EXPECT_EQ(shared.status(), std::optional<std::string>(std::bad_alloc().what()));
    EXPECT_EQ(n, 4);  // no last picture after the failure
}

TEST(Sampler, APreviewErrorStaysShownUntilAPreviewSucceeds) {
    SamplerShared shared;
    // The previews of the second and third picture fail, the fourth's succeeds.
    int previews = 0;
    std::vector<std::optional<std::string>> statuses;
    int taken = 0;
    auto r = stitch::run_sampler(
        shared,
        [&]() -> Result<RgbaImage> {
            statuses.push_back(shared.status());
            if (++taken > 8) shared.stop.store(true);
            // Moves on pictures 2, 3 and 6; stays put otherwise.
            static const uint32_t tops[] = {0, 20, 40, 40, 40, 60, 60, 60, 60, 60};
            return page(tops[std::min(taken - 1, 9)], 100);
        },
        0ms, [&](const stitch::StitchState& st) -> Result<ScrollPreview> {
            ++previews;
            if (previews == 2 || previews == 3) return AppError::msg("preview failed");
            return preview::preview_data_url(st);
        });
    ASSERT_TRUE(r);
    EXPECT_EQ(previews, 4);
    // Shown from the failed preview on, through the unchanged pictures, until
    // the next preview succeeds.
    const std::optional<std::string> failed("preview failed");
    ASSERT_GE(statuses.size(), 9u);
    EXPECT_EQ(statuses[4], failed);
    EXPECT_EQ(statuses[5], failed);
    EXPECT_EQ(statuses[8], std::nullopt);
    EXPECT_EQ(shared.status(), std::nullopt);
}

TEST(Sampler, SleepsTheRestOfThePeriodButAtLeast10ms) {
    EXPECT_EQ(stitch::sleep_after(75ms), 10ms);
    EXPECT_EQ(stitch::sleep_after(30ms), 50ms);
    EXPECT_EQ(stitch::sleep_after(200ms), 10ms);
}

TEST(Preview, SizeIsCappedAndNeverEnlarged) {
    EXPECT_EQ(preview::preview_size(100, 5000), std::make_pair(22u, 1080u));
    EXPECT_EQ(preview::preview_size(90, 200), std::make_pair(90u, 200u));
    EXPECT_EQ(preview::preview_size(400, 100), std::make_pair(180u, 45u));
}

}  // namespace

namespace {

TEST(Sampler, WaitsUntilTwoGrabsAgree) {
    // A stale repaint, the handles going, then the region as it stays.
    std::vector<uint32_t> tops = {7, 3, 0, 0, 0};
    size_t n = 0;
    auto grab = [&]() -> Result<RgbaImage> { return page(tops[std::min(n++, tops.size() - 1)], 50); };
    EXPECT_TRUE(stitch::wait_until_still(grab, 0ms, 10s));
    EXPECT_EQ(n, 4u);

    // A region that never settles ends the wait at the limit; a failed grab at once.
    n = 0;
    auto moving = [&]() -> Result<RgbaImage> { return page(uint32_t(n++), 50); };
    EXPECT_FALSE(stitch::wait_until_still(moving, 1ms, 50ms));
    EXPECT_GE(n, 2u);
    EXPECT_FALSE(stitch::wait_until_still([] { return Result<RgbaImage>(AppError::msg("gone")); }, 0ms, 10s));
}

}  // namespace

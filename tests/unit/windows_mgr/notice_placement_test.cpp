// Where the completion toast and the submission prompt go, in physical pixels.
#include <gtest/gtest.h>

#include "windows_mgr/notice_placement.hpp"

using namespace quilmark;
using namespace quilmark::windows_mgr;

TEST(NoticePlacement, TheToastSitsInTheWorkAreasBottomRightCorner) {
    struct Case {
        PixelRect area;
        double scale;
        PixelRect toast;
    };
    const Case cases[] = {
        {{0, 50, 2880, 1700}, 2.0, {2288, 1574, 560, 144}},
        {{0, 0, 1920, 1080}, 1.0, {1624, 992, 280, 72}},
        {{-1920, 30, 1920, 1050}, 1.0, {-296, 992, 280, 72}},
        // 296 x 1.25 = 370, 88 x 1.25 = 110, 72 x 1.25 = 90.
        {{0, 0, 1000, 800}, 1.25, {630, 690, 350, 90}},
        // 280 x 1.5 = 420, 72 x 1.5 = 108, 296 x 1.5 = 444, 88 x 1.5 = 132.
        {{100, 100, 1000, 1000}, 1.5, {656, 968, 420, 108}},
        // A work area narrower than the toast keeps it at its left and top.
        {{10, 20, 200, 60}, 1.0, {10, 20, 280, 72}},
    };
    for (const Case& c : cases) EXPECT_EQ(completion_toast_frame(c.area, c.scale), c.toast) << c.scale;
}

TEST(NoticePlacement, ThePromptIsCentredWithHalvesTruncated) {
    struct Case {
        PixelRect area;
        double scale;
        PixelRect prompt;
    };
    const Case cases[] = {
        {{0, 50, 2880, 1700}, 2.0, {1308, 768, 264, 264}},
        {{1920, 0, 1920, 1080}, 1.0, {2814, 474, 132, 132}},
        // (1001 - 132) / 2 = 434.5 -> 434; (-5) / 2 -> 0 (never above or left).
        {{0, 0, 1001, 127}, 1.0, {434, 0, 132, 132}},
        // 132 x 1.125 = 148.5 rounds away from zero to 149.
        {{0, 0, 1000, 1000}, 1.125, {425, 425, 149, 149}},
    };
    for (const Case& c : cases) EXPECT_EQ(submission_feedback_frame(c.area, c.scale), c.prompt) << c.scale;
}

TEST(NoticePlacement, WorkAreasInPointsBecomePixels) {
    EXPECT_EQ(work_area_pixels(Rect{0, 25, 1440, 850}, 2.0), (PixelRect{0, 50, 2880, 1700}));
    EXPECT_EQ(work_area_pixels(Rect{-3, 3, 5, 7}, 1.5), (PixelRect{-5, 5, 8, 11}));  // halves away from zero
}

TEST(NoticePlacement, ThePromptsDisplayContainsTheAnchorElseItIsTheMainOne) {
    const MonitorInfo left{"L", 0, 0, 0, 1920, 1080, 1.0, false};
    const MonitorInfo right{"R", 1, 1920, 0, 1920, 1080, 1.0, true};
    const std::vector<MonitorInfo> both{left, right};
    struct Case {
        std::optional<double> x, y;
        uint32_t id;
    };
    const Case cases[] = {
        {10.0, 10.0, 0},        {1919.5, 1079.9, 0}, {1920.0, 0.0, 1},
        {std::nullopt, std::nullopt, 1},               // no anchor: the main (primary) display
        {-1.0, 10.0, 1},         {100.0, 1080.0, 1},  // outside every display
    };
    for (const Case& c : cases) {
        auto d = feedback_display(both, c.x, c.y);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->id, c.id) << c.x.value_or(-9) << "," << c.y.value_or(-9);
    }
    // Without a primary display the first is the main one.
    EXPECT_EQ(main_display({left, MonitorInfo{"R", 1, 1920, 0, 1920, 1080, 1.0, false}})->id, 0u);
    EXPECT_EQ(feedback_display({}, 1.0, 1.0), std::nullopt);
}

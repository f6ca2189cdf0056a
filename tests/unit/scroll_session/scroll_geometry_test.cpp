// Where the scrolling-capture windows go around a region.
#include <gtest/gtest.h>

#include <cmath>

#include "scroll_session/geometry.hpp"

using namespace quilmark;
using namespace quilmark::scroll_session;

namespace {
// A 1440 x 900 display at the origin, used by every case that does not name its own.
const Rect kDisplay{0, 0, 1440, 900};
}

// A region that fills the display leaves room for the toolbar neither below nor above; an inset
// that is NaN, negative or taller than the display's 900 is refused as kBadInset.
TEST(ScrollLayout, RefusesWhatHasNoRoomOrNoInset) {
    struct Case {
        const char* name;
        Rect region;
        Rect display;
        double inset;
        const char* error;
    };
    // In the second case, the region fills the display to its bottom, and above it only 100 - 30 =
    // 70 points lie below the panel, fewer than the 76-point toolbar needs.
    const Case cases[] = {
        {"whole display", {0, 0, 1440, 900}, kDisplay, 0, kNoToolbarRoom},
        {"room above only inside the top panel", {100, 100, 400, 800}, kDisplay, 30, kNoToolbarRoom},
        {"inset not a number", {100, 100, 400, 300}, kDisplay, std::nan(""), kBadInset},
        {"inset negative", {100, 100, 400, 300}, kDisplay, -1, kBadInset},
        {"inset beyond the display", {100, 100, 400, 300}, kDisplay, 901, kBadInset},
    };
    for (const Case& c : cases) {
        auto layout = scroll_layout(c.region, c.display, c.inset);
        ASSERT_FALSE(layout) << c.name;
        EXPECT_EQ(layout.error().display(), c.error) << c.name;
    }
}

// The toolbar is 440 x 76, with its right edge on the region's right edge (800 - 440 = 360) and an
// 8-point gap: below at 100 + 400 + 8 = 508, above at 300 - 8 - 76 = 216.
TEST(ScrollLayout, PutsTheToolbarBelowElseAboveTheRegion) {
    struct Case {
        const char* name;
        Rect region;
        Rect display;
        double inset;
        Box toolbar;
    };
    // In the third case, 114 - 8 - 76 = 30 lands exactly on the inset. A left edge below display x
    // + 8 is clamped, as 1860 becomes 1928, and a 400-wide display shrinks the toolbar to 400 - 16
    // = 384.
    const Case cases[] = {
        {"below, right-aligned", {200, 100, 600, 400}, kDisplay, 24, {360, 508, 440, 76}},
        {"above when the bottom is full", {200, 300, 600, 600}, kDisplay, 24, {360, 216, 440, 76}},
        {"above right under the top panel", {200, 114, 600, 786}, kDisplay, 30, {360, 30, 440, 76}},
        {"kept 8 points from the left side", {10, 100, 100, 100}, kDisplay, 0, {8, 208, 440, 76}},
        {"narrow display: 384 wide", {10, 10, 100, 100}, Rect{0, 0, 400, 800}, 0, {8, 118, 384, 76}},
        {"second display", {2000, 100, 300, 300}, Rect{1920, 0, 1920, 1080}, 0, {1928, 408, 440, 76}},
    };
    for (const Case& c : cases) {
        auto layout = scroll_layout(c.region, c.display, c.inset);
        ASSERT_TRUE(layout) << c.name << ": " << layout.error().display();
        EXPECT_EQ(layout->toolbar, c.toolbar) << c.name;
    }
}

// The edges form a 2-point frame just outside the region. The masks are numbered 0 to 3 for top,
// bottom, left and right; top and bottom span the full width, with the top one starting at the
// inset 24, while the sides cover only the region's rows.
TEST(ScrollLayout, FramesTheRegionAndMasksAroundItBelowThePanel) {
    auto layout = scroll_layout({200, 100, 600, 400}, kDisplay, 24);
    ASSERT_TRUE(layout);
    const std::array<Box, 4> edges = {Box{198, 98, 604, 2}, Box{198, 500, 604, 2}, Box{198, 100, 2, 400},
                                      Box{800, 100, 2, 400}};
    EXPECT_EQ(layout->edges, edges);
    const std::vector<Mask> masks = {{0, {0, 24, 1440, 76}}, {1, {0, 500, 1440, 400}}, {2, {0, 100, 200, 400}},
                                     {3, {800, 100, 640, 400}}};
    EXPECT_EQ(layout->masks, masks);

    // Touching the panel and the left edge: no top mask, no left mask.
    auto corner = scroll_layout({0, 24, 600, 400}, kDisplay, 24);
    ASSERT_TRUE(corner);
    ASSERT_EQ(corner->masks.size(), 2u);
    EXPECT_EQ(corner->masks[0].n, 1);
    EXPECT_EQ(corner->masks[1], (Mask{3, {600, 24, 840, 400}}));
}

// The preview sits 12 points right of the region, else 12 left, with its bottom on the region's
// bottom and 12 points clear of the display's edges; for example, 1440 - 1336 - 24 = 80 caps the
// size, and a 100 x 5000 image scaled to the free height 488 is 10 wide.
TEST(PreviewGeometry, RightElseLeftElseNone) {
    struct Case {
        const char* name;
        Rect region;
        uint32_t iw, ih;
        std::optional<Box> place;
    };
    const Case cases[] = {
        {"right, square cap", {200, 100, 600, 400}, 180, 180, Box{812, 320, 180, 180}},
        {"right, tall image fits the free height", {200, 100, 600, 400}, 100, 5000, Box{812, 12, 10, 488}},
        {"left when the right side is full", {400, 100, 1040, 400}, 180, 180, Box{208, 320, 180, 180}},
        {"none when both sides are narrow", {100, 100, 1240, 400}, 180, 180, std::nullopt},
        {"bottom kept 12 above the display's", {200, 100, 600, 800}, 180, 180, Box{812, 708, 180, 180}},
        {"none when the free height is below 40", {200, 0, 600, 51}, 180, 180, std::nullopt},
        {"narrow free width caps the size", {200, 100, 1136, 400}, 180, 180, Box{1348, 420, 80, 80}},
    };
    for (const Case& c : cases) EXPECT_EQ(preview_geometry(c.region, kDisplay, c.iw, c.ih), c.place) << c.name;
}

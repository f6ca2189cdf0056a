// Where windows go: parking the overlays, the countdown's corner, the display
// at a point.
#include <gtest/gtest.h>

#include "windows_mgr/placement.hpp"

using namespace quilmark;
using namespace quilmark::windows_mgr;

namespace {

MonitorInfo display(uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0,
                    bool primary = false) {
    MonitorInfo m;
    m.label = "Display #" + std::to_string(id);
    m.id = id;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    m.is_primary = primary;
    return m;
}

}  // namespace

TEST(NearestMonitor, OverlapIsZeroAndTiesGoToTheEarlierDisplay) {
    const std::vector<MonitorInfo> two = {display(0, 0, 0, 1512, 982), display(1, 1512, 0, 1512, 982)};
    // Overlapping the second display only.
    EXPECT_EQ(nearest_monitor({2000, 10, 50, 50}, two)->id, 1u);
    // Above the seam, the same gap to both.
    EXPECT_EQ(nearest_monitor({1512, -1082, 1512, 982}, two)->id, 0u);
    // Far right: the second is closer.
    EXPECT_EQ(nearest_monitor({5000, 5000, 10, 10}, two)->id, 1u);
    EXPECT_FALSE(nearest_monitor({0, 0, 1, 1}, {}));
}

TEST(OverlayLabel, DisplayIdsThatFitIn32Bits) {
    struct Case {
        const char* label;
        std::optional<uint32_t> id;
    } cases[] = {
        {"overlay-0", 0u},         {"overlay-12", 12u},       {"overlay-+3", 3u},
        {"overlay-4294967295", 4294967295u},                  {"overlay-4294967296", std::nullopt},
        {"overlay-", std::nullopt}, {"overlay-+", std::nullopt}, {"overlay--1", std::nullopt},
        {"overlay-1a", std::nullopt}, {"Overlay-1", std::nullopt}, {"main", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(overlay_display_id(c.label), c.id) << c.label;
}

TEST(Parking, OneDisplayWaitsAboveIt) {
    const auto d = display(0, 0, 0, 1512, 982);
    EXPECT_EQ(park_corner(d, {d}), (Point{0, -1082}));
}

TEST(Parking, SecondDisplayToTheRightWaitsRightOfBoth) {
    const std::vector<MonitorInfo> two = {display(0, 0, 0, 1512, 982), display(1, 1512, 0, 1512, 982)};
    EXPECT_EQ(park_corner(two[0], two), (Point{0, -1082}));
    EXPECT_EQ(park_corner(two[1], two), (Point{3124, 0}));
}

TEST(Parking, FallsBackToADisplayOfTheSameScaleThenAbove) {
    // A small display to the right of a big one, at the top: every candidate
    // of the small one's overlay is nearest to the big display.
    const std::vector<MonitorInfo> same = {display(0, 0, 0, 4000, 3000), display(1, 4000, 0, 100, 100)};
    // above (4000,-200): tie at 100 -> big; left (-200,0): big; below (4000,3100): big; right (4200,0): small.
    EXPECT_EQ(park_corner(same[1], same), (Point{4200, 0}));

    // Three in a row, the middle one narrow: none of its candidates is its own.
    std::vector<MonitorInfo> row = {display(0, 0, 0, 1000, 1000, 2.0), display(1, 1000, 0, 10, 1000, 1.0),
                                    display(2, 1010, 0, 1000, 1000, 1.0)};
    // above (1000,-1100) ties -> display 0 (scale 2); left (-110,0) -> 0; below -> 0; right (2110,0) -> 2 (scale 1).
    EXPECT_EQ(park_corner(row[1], row), (Point{2110, 0}));
    row[2].scale = 3.0;
    EXPECT_EQ(park_corner(row[1], row), (Point{1000, -1100}));
}

TEST(Parking, GoneDisplayWaitsAboveAndLeftOfEverything) {
    EXPECT_EQ(park_corner_unknown({}), (Point{-200, -1280}));
    EXPECT_EQ(park_corner_unknown({display(0, 0, 0, 1512, 982)}), (Point{-200, -1280}));
    EXPECT_EQ(park_corner_unknown({display(0, 0, 0, 1920, 1080), display(1, -1920, -300, 1920, 1440)}),
              (Point{-2120, -1940}));
}

TEST(Countdown, CentredOnTheDisplayUnderThePointer) {
    EXPECT_EQ(countdown_origin({display(0, 0, 0, 1512, 982, 2.0, true)}, Point{10, 10}), (Point{690, 425}));
    const std::vector<MonitorInfo> two = {display(0, 0, 0, 1512, 982, 2.0, true), display(1, 1512, 0, 1920, 1080)};
    EXPECT_EQ(countdown_origin(two, Point{1600, 200}), (Point{2406, 474}));
    // Right and bottom edges belong to the next display.
    EXPECT_EQ(countdown_origin(two, Point{1512, 0}), (Point{2406, 474}));
}

TEST(Countdown, PointerNowhereFallsBackToPrimaryThenFirst) {
    std::vector<MonitorInfo> two = {display(0, 0, 0, 1000, 1000), display(1, 1000, 0, 2000, 1000, 1.0, true)};
    EXPECT_EQ(countdown_origin(two, Point{-5, -5}), (Point{1934, 434}));
    EXPECT_EQ(countdown_origin(two, std::nullopt), (Point{1934, 434}));
    two[1].is_primary = false;
    EXPECT_EQ(countdown_origin(two, std::nullopt), (Point{434, 434}));
    EXPECT_FALSE(countdown_origin({}, Point{0, 0}));
    // A display smaller than the window: the division truncates toward zero.
    EXPECT_EQ(countdown_origin({display(0, 10, 10, 1, 1)}, std::nullopt), (Point{10 - 65, 10 - 65}));
}

TEST(DisplayBounds, ContainingDisplayElseTheFirst) {
    const std::vector<MonitorInfo> two = {display(0, 0, 0, 1920, 1080), display(1, 1920, 0, 1920, 1080, 2.0)};
    EXPECT_EQ(display_bounds_at(two, 1920.0, 5.0), (DisplayBounds{2.0, 1920, 0, 1920, 1080}));
    EXPECT_EQ(display_bounds_at(two, 1919.5, 1079.9), (DisplayBounds{1.0, 0, 0, 1920, 1080}));
    EXPECT_EQ(display_bounds_at(two, 9000.0, 9000.0), (DisplayBounds{1.0, 0, 0, 1920, 1080}));
    EXPECT_FALSE(display_bounds_at({}, 0, 0));
}

TEST(WindowRect, ResizeOnlyWhenTheRoundedSizeDiffers) {
    const auto retina = display(0, 0, 0, 1512, 982, 2.0);
    EXPECT_FALSE(needs_resize(3024, 1964, retina));
    EXPECT_FALSE(needs_resize(3023, 1963, retina));  // 1511.5 and 981.5 round up to the display's size
    EXPECT_TRUE(needs_resize(3025, 1964, retina));   // 1512.5 rounds to 1513
    EXPECT_TRUE(needs_resize(1512, 982, retina));
    EXPECT_FALSE(needs_resize(1920, 1080, display(1, 0, 0, 1920, 1080)));
    EXPECT_TRUE(needs_resize(1920, 1000, display(1, 0, 0, 1920, 1080)));
}

// Where the pin window goes and the page address it loads.
#include <gtest/gtest.h>

#include "windows_mgr/pin_window.hpp"

using namespace quilmark;
using namespace quilmark::windows_mgr;

namespace {

TEST(PinOrigin, KeepsTheRegionOnItsDisplay) {
    const DisplayBounds right{1.0, 1920, 0, 1920, 1080};
    struct Case {
        Rect region;
        Point expected;
    };
    const Case cases[] = {
        {{2000, 100, 300, 200}, {2000, 100}},   // fits: its own place
        {{3700, 100, 300, 200}, {3540, 100}},   // right edge beyond: ends at the display's right edge
        {{2000, 1000, 300, 200}, {2000, 880}},  // bottom edge beyond
        {{2000, 100, 2500, 200}, {1920, 100}},  // wider than the display: its left edge
        {{2000, 100, 300, 1500}, {2000, 0}},    // taller: its top edge
    };
    for (const Case& c : cases) EXPECT_EQ(pin_origin(c.region, right), c.expected) << c.region.x << "," << c.region.y;
    EXPECT_EQ(pin_origin(Rect{-50, 7000, 10, 10}, std::nullopt), (Point{-50, 7000}));
}

TEST(PinPageUrl, EncodesEveryByteButTheUnreservedOnes) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("/a b&c?d=%"), "%2Fa%20b%26c%3Fd%3D%25");
    EXPECT_EQ(percent_encode("ñ"), "%C3%B1");
    EXPECT_EQ(pin_page_url("/tmp/dornavel/pins/pin-1.png"), "pin.html?imagen=%2Ftmp%2Fdornavel%2Fpins%2Fpin-1.png");
}

}  // namespace

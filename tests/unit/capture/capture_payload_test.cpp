// The overlay payload's JSON and the windows offered as regions.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/payload.hpp"

using namespace quilmark;
using namespace quilmark::capture;

TEST(PayloadJson, KeysInOrderAndNulls) {
    OverlayPayload p;
    p.monitor.id = 1;
    p.monitor.label = "Display #0";
    p.monitor.x = 1920;
    p.monitor.width = 1920;
    p.monitor.height = 1080;
    p.monitor.scale = 1.0;
    p.work_area = Rect{1920, 0, 1920, 1050};
    p.generation = 7;
    p.windows = {WindowRect{"term <b>", Rect{10, 20, 300, 200}}};
    p.settings_json = R"({"b":1,"a":2})";
    p.screen_count = 2;
    // Keys appear in a fixed order. An unset y is written as 0 and isPrimary as false, a
    // whole-number scale keeps its ".0", and the settings text is inserted verbatim with its own
    // key order.
    EXPECT_EQ(payload_json(p),
              R"({"monitor":{"id":1,"label":"Display #0","x":1920,"y":0,"width":1920,"height":1080,"scale":1.0,)"
              R"("isPrimary":false},"workArea":{"x":1920,"y":0,"width":1920,"height":1050},"generation":7,)"
              R"("windows":[{"title":"term <b>","rect":{"x":10,"y":20,"width":300,"height":200}}],)"
              R"("settings":{"b":1,"a":2},"screenNumber":2,"screenCount":2,"lastRegion":null})");

    // A NaN scale is written as null, a missing work area drops the workArea key, a zero screen
    // count is written as 1, and a last region becomes an object.
    p.monitor.scale = NAN;
    p.work_area.reset();
    p.last_region = Rect{1, 2, 3, 4};
    p.screen_count = 0;
    const std::string j = payload_json(p);
    EXPECT_NE(j.find(R"("scale":null)"), std::string::npos);
    EXPECT_EQ(j.find("workArea"), std::string::npos);
    EXPECT_NE(j.find(R"("screenCount":1,"lastRegion":{"x":1,"y":2,"width":3,"height":4})"), std::string::npos);
}

TEST(OfferedWindows, LeavesOutOwnSmallDesktopDockAndHidden) {
    std::vector<ListedWindow> listed = {
        {"editor", 0, 0, 800, 600, 10, false, false},
        {"ours", 0, 0, 800, 600, 99, false, false},
        {"narrow", 0, 0, 39, 600, 10, false, false},
        {"panel", 0, 0, 1920, 40, 11, true, false},
        {"minimised", 0, 0, 800, 600, 12, false, true},
        {std::string("bad\xff", 4), -20, -30, 40, 40, -1, false, false},
    };
    // 99 is passed as our own id, so the window with owner 99 is left out, along with the 39-wide
    // one, the one flagged as a dock and the hidden one.
    auto offered = offered_windows(listed, 99);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], (WindowRect{"editor", Rect{0, 0, 800, 600}}));
    EXPECT_EQ(offered[1].rect, (Rect{-20, -30, 40, 40}));
    // Windows at negative positions are kept, and the invalid byte 0xff in a title becomes the
    // replacement character U+FFFD.
    EXPECT_EQ(offered[1].title, "bad\xEF\xBF\xBD");
}

TEST(WorkArea, RoundedAndChecked) {
    const double ok[4] = {0.5, 1.4, 1919.5, 1050.2};
    // Values are rounded to nearest with halves away from zero: 0.5 gives 1, 1.4 gives 1, 1919.5
    // gives 1920 and 1050.2 gives 1050.
    EXPECT_EQ(work_area_rect(ok), (Rect{1, 1, 1920, 1050}));
    const double empty[4] = {0, 0, 0, 10};
    // A zero width or a non-finite value gives no rect.
    EXPECT_FALSE(work_area_rect(empty));
    const double inf[4] = {0, INFINITY, 10, 10};
    EXPECT_FALSE(work_area_rect(inf));
}

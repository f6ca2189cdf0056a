// The capture bridge against a real X server with two logical monitors
// (LEFT 0..1919, RIGHT 1920..3839, both 1080 high) and a known root picture.
#include <gtest/gtest.h>
// The project's headers before X11's, whose macros (Status, None) clash with them.
#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#include "quilmark_capture.h"
#include "x11_fixture.hpp"

#include <glib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using qm_test::expected_pixels;

struct Shot {
    int32_t status = -1;
    std::vector<uint8_t> pixels;
    intptr_t len = -1;
    uint32_t width = 99, height = 99;
};

Shot shoot(double x, double y, double w, double h) {
    Shot s;
    uint8_t* buf = reinterpret_cast<uint8_t*>(0x1);  // must be overwritten
    s.status = quilmark_capture_rgba(x, y, w, h, &buf, &s.len, &s.width, &s.height);
    if (buf && s.status == 0) s.pixels.assign(buf, buf + s.len);
    if (s.status != 0) {
        EXPECT_EQ(buf, nullptr);
    }
    quilmark_capture_free(s.status == 0 ? buf : nullptr);
    return s;
}

class Bridge : public qm_test::RootPattern {};

TEST_F(Bridge, CapturesExactPixelsOnEitherMonitor) {
    struct Case {
        int x, y, w, h;
    } cases[] = {
        {10, 20, 100, 50},      // inside LEFT
        {1920 + 300, 500, 64, 33},  // inside RIGHT
        {1820, 980, 100, 100},  // touching LEFT's right and bottom edges from inside
        {1920, 0, 1920, 1080},  // all of RIGHT
        {0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        Shot s = shoot(c.x, c.y, c.w, c.h);
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.width, uint32_t(c.w));
        EXPECT_EQ(s.height, uint32_t(c.h));
        EXPECT_EQ(s.len, intptr_t(c.w) * c.h * 4);
        EXPECT_TRUE(s.pixels == expected_pixels(c.x, c.y, c.w, c.h));
    }
}

TEST_F(Bridge, RegionOffEveryOrAcrossDisplaysAnswersTwo) {
    const double cases[][4] = {
        {1900, 100, 40, 40},    // across LEFT and RIGHT
        {0, 0, 3840, 1080},     // the whole screen
        {3800, 1000, 100, 100}, // partly outside RIGHT
        {-10, 0, 20, 20},       // partly left of LEFT
        {0, 1080, 10, 10},      // below everything
    };
    for (const auto& c : cases) {
        Shot s = shoot(c[0], c[1], c[2], c[3]);
        EXPECT_EQ(s.status, 2) << c[0] << "," << c[1];
        EXPECT_EQ(s.len, 0);
        EXPECT_EQ(s.width, 0u);
        EXPECT_EQ(s.height, 0u);
    }
}

TEST_F(Bridge, ZeroNegativeAndNonFiniteRegionsAnswerFive) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[][4] = {
        {0, 0, 0, 10}, {0, 0, 10, 0}, {0, 0, -5, 10}, {0, 0, 10, -1},
        {inf, 0, 10, 10}, {0, -inf, 10, 10}, {0, 0, inf, 10}, {nan, 0, 10, 10}, {0, 0, 10, nan},
    };
    for (const auto& c : cases) {
        Shot s = shoot(c[0], c[1], c[2], c[3]);
        EXPECT_EQ(s.status, 5) << c[0] << "," << c[1] << " " << c[2] << "x" << c[3];
        EXPECT_EQ(s.len, 0);
        EXPECT_EQ(s.width, 0u);
    }
}

TEST_F(Bridge, NullOutputsAreRefused) {
    intptr_t len;
    uint32_t w, h;
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 10, 10, nullptr, &len, &w, &h), 5);
}

TEST_F(Bridge, OwnerOfTheMainContextIsRefused) {
    GMainContext* ctx = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(ctx));
    Shot s = shoot(0, 0, 10, 10);
    int32_t mic = quilmark_microphone_request();
    g_main_context_release(ctx);
    EXPECT_EQ(s.status, 6);
    EXPECT_EQ(mic, -1);
    EXPECT_EQ(shoot(0, 0, 10, 10).status, 0);  // released: no longer the main thread
}

TEST_F(Bridge, ConcurrentCapturesEachGetTheirOwnPixels) {
    std::vector<std::thread> threads;
    std::vector<Shot> shots(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { shots[i] = shoot(i * 640, 100 + i, 300, 200); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(shots[i].status, 0) << i;
        EXPECT_TRUE(shots[i].pixels == expected_pixels(i * 640, 100 + i, 300, 200)) << i;
    }
}

TEST_F(Bridge, BuffersGivenBackAreReusedOnlyOnceFree) {
    // Whole monitors: big enough for returned buffers to be kept and handed
    // out again. Each picture holds its own pixels, whether its buffer is new
    // or one given back before, and a buffer still held is never reused.
    struct Raw {
        uint8_t* buf = nullptr;
        intptr_t len = 0;
        uint32_t w = 0, h = 0;
    };
    auto take = [](int x) {
        Raw r;
        EXPECT_EQ(quilmark_capture_rgba(x, 0, 1920, 1080, &r.buf, &r.len, &r.w, &r.h), 0);
        return r;
    };
    Raw left = take(0);
    ASSERT_NE(left.buf, nullptr);
    EXPECT_TRUE(std::vector<uint8_t>(left.buf, left.buf + left.len) == expected_pixels(0, 0, 1920, 1080));
    quilmark_capture_free(left.buf);
    Raw right = take(1920);
    Raw again = take(0);
    ASSERT_NE(right.buf, nullptr);
    ASSERT_NE(again.buf, nullptr);
    EXPECT_NE(right.buf, again.buf);
    EXPECT_TRUE(std::vector<uint8_t>(right.buf, right.buf + right.len) == expected_pixels(1920, 0, 1920, 1080));
    EXPECT_TRUE(std::vector<uint8_t>(again.buf, again.buf + again.len) == expected_pixels(0, 0, 1920, 1080));
    quilmark_capture_free(right.buf);
    quilmark_capture_free(again.buf);
    // A smaller picture after big ones were given back.
    Shot small = shoot(1000, 500, 640, 480);
    ASSERT_EQ(small.status, 0);
    EXPECT_TRUE(small.pixels == expected_pixels(1000, 500, 640, 480));
}

TEST_F(Bridge, MonitorDeclaredBeyondTheScreenCannotBeRead) {
    // A monitor reaching past the screen's right edge: its pixels there do not exist.
    ASSERT_EQ(std::system("xrandr --setmonitor QMBEYOND 400/100x300/80+3600+0 none >/dev/null 2>&1"), 0);
    Shot s = shoot(3800, 10, 100, 100);  // only inside QMBEYOND, partly off screen
    std::system("xrandr --delmonitor QMBEYOND >/dev/null 2>&1");
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.len, 0);
    EXPECT_EQ(s.width, 0u);
}

TEST_F(Bridge, CapturesFollowMonitorsThatComeAndGo) {
    // A monitor over the seam between LEFT and RIGHT: a region across both
    // becomes capturable while it exists, and not once it is gone, even right
    // after a capture that found it; captures after that are exact.
    ASSERT_EQ(shoot(1900, 100, 40, 40).status, 2);
    ASSERT_EQ(std::system("xrandr --setmonitor QMSEAM 200/50x200/50+1800+0 none >/dev/null 2>&1"), 0);
    Shot across = shoot(1900, 100, 40, 40);
    Shot again = shoot(1900, 100, 40, 40);
    std::system("xrandr --delmonitor QMSEAM >/dev/null 2>&1");
    Shot gone = shoot(1900, 100, 40, 40);
    Shot after = shoot(1700, 100, 200, 150);
    ASSERT_EQ(across.status, 0);
    EXPECT_TRUE(across.pixels == expected_pixels(1900, 100, 40, 40));
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(again.pixels == expected_pixels(1900, 100, 40, 40));
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.len, 0);
    ASSERT_EQ(after.status, 0);
    EXPECT_TRUE(after.pixels == expected_pixels(1700, 100, 200, 150));
}

TEST_F(Bridge, VisibleFrameWithoutWindowManagerIsTheDisplay) {
    double out[4] = {-7, -7, -7, -7};
    ASSERT_EQ(quilmark_visible_frame(1920, 0, 1920, 1080, out), 1);
    EXPECT_EQ(out[0], 1920);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1920);
    EXPECT_EQ(out[3], 1080);
    EXPECT_EQ(quilmark_scroll_top_inset(0, 0, 1920, 1080), 0.0);

    // Not exactly a display's bounds: nothing found, `out` untouched.
    double untouched[4] = {-7, -7, -7, -7};
    for (const auto& r : {std::array<double, 4>{0, 0, 1919, 1080}, std::array<double, 4>{1, 0, 1920, 1080},
                          std::array<double, 4>{0, 0, 3840, 1080}}) {
        EXPECT_EQ(quilmark_visible_frame(r[0], r[1], r[2], r[3], untouched), 0);
        EXPECT_EQ(quilmark_scroll_top_inset(r[0], r[1], r[2], r[3]), -1.0);
    }
    EXPECT_EQ(untouched[0], -7);
    EXPECT_EQ(untouched[3], -7);
}

TEST_F(Bridge, VisibleFrameFollowsTheDesktopWorkAreas) {
    // _NET_WORKAREA (one quadruple per desktop) is cut to each display.
    set_cardinals("_NET_CURRENT_DESKTOP", {1});
    set_cardinals("_NET_WORKAREA", {0, 0, 3840, 1080, 0, 25, 3840, 1055});
    double out[4];
    ASSERT_EQ(quilmark_visible_frame(0, 0, 1920, 1080, out), 1);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0, 25, 1920, 1055}));
    EXPECT_EQ(quilmark_scroll_top_inset(1920, 0, 1920, 1080), 25.0);

    // The per-monitor areas of the current desktop take precedence.
    set_cardinals("_GTK_WORKAREAS_D1", {0, 0, 1920, 1080, 1920, 40, 1920, 1000});
    ASSERT_EQ(quilmark_visible_frame(1920, 0, 1920, 1080, out), 1);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1920, 40, 1920, 1000}));
    EXPECT_EQ(quilmark_scroll_top_inset(1920, 0, 1920, 1080), 40.0);
    EXPECT_EQ(quilmark_scroll_top_inset(0, 0, 1920, 1080), 0.0);
}

TEST_F(Bridge, VisibleFrameUnderOpenbox) {
    // Whatever an earlier window manager left behind must not count.
    auto forget_wm = [&] {
        for (const char* name : {"_NET_WORKAREA", "_NET_SUPPORTING_WM_CHECK"})
            XDeleteProperty(dpy_, root_, XInternAtom(dpy_, name, False));
        XSync(dpy_, False);
    };
    props_.push_back("_NET_WORKAREA");
    props_.push_back("_NET_SUPPORTING_WM_CHECK");
    double out[4];
    {
        forget_wm();
        qm_test::Child wm({"openbox", "--sm-disable"});
        ASSERT_TRUE(wm.started());
        ASSERT_TRUE(qm_test::wait_for([&] { return qm_test::root_cardinals(dpy_, "_NET_WORKAREA").size() >= 4; }))
            << "openbox set no _NET_WORKAREA";
        ASSERT_EQ(quilmark_visible_frame(0, 0, 1920, 1080, out), 1);
        EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0, 0, 1920, 1080}));
    }

    // A panel reserving 30 rows at the top of the screen, there before the
    // window manager starts (which then takes it in with the other windows).
    forget_wm();
    Window panel = XCreateSimpleWindow(dpy_, root_, 0, 0, 3840, 30, 0, 0, 0);
    Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy_, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
    long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 3839, 0, 0};
    XChangeProperty(dpy_, panel, XInternAtom(dpy_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XMapWindow(dpy_, panel);
    XSync(dpy_, False);
    {
        qm_test::Child wm({"openbox", "--sm-disable"});
        ASSERT_TRUE(wm.started());
        EXPECT_TRUE(qm_test::wait_for([] { return quilmark_scroll_top_inset(0, 0, 1920, 1080) == 30.0; }))
            << quilmark_scroll_top_inset(0, 0, 1920, 1080);
        ASSERT_EQ(quilmark_visible_frame(1920, 0, 1920, 1080, out), 1);
        EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1920, 30, 1920, 1050}));
    }
    XDestroyWindow(dpy_, panel);
    XSync(dpy_, False);
}

TEST_F(Bridge, MicrophoneFollowsTheSoundServer) {
    // The harness runs a sound server whose default source is its null sink's monitor.
    EXPECT_EQ(quilmark_microphone_status(), 3);
    EXPECT_EQ(quilmark_microphone_request(), 3);
    const char* old = std::getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/quilmark-pulse", 1);
    EXPECT_EQ(quilmark_microphone_status(), 2);
    EXPECT_EQ(quilmark_microphone_request(), 2);
    if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

// ---- the capture module over the real bridge --------------------------------

TEST_F(Bridge, DisplayListHasBothMonitors) {
    auto list = quilmark::capture::list_displays();
    ASSERT_TRUE(list.ok()) << list.error().display();
    ASSERT_EQ(list->size(), 2u);
    const auto& l = (*list)[0];
    const auto& r = (*list)[1];
    EXPECT_EQ(l, (quilmark::MonitorInfo{"Display #0", 0, 0, 0, 1920, 1080, 1.0, true}));
    EXPECT_EQ(r, (quilmark::MonitorInfo{"Display #0", 1, 1920, 0, 1920, 1080, 1.0, false}));
    auto inside = quilmark::capture::monitor_containing(*list, {1920, 0, 1920, 1080});
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->id, 1u);
}

TEST_F(Bridge, DesktopScaleMakesPointsOfSeveralPixels) {
    setenv("GDK_SCALE", "2", 1);
    auto list = quilmark::capture::list_displays();
    auto image = quilmark::capture::capture_region_rgba({965, 10, 20, 15});
    double out[4] = {};
    int32_t found = quilmark_visible_frame(960, 0, 960, 540, out);
    unsetenv("GDK_SCALE");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].x, 960);
    EXPECT_EQ((*list)[1].width, 960u);
    EXPECT_EQ((*list)[1].scale, 2.0);
    ASSERT_TRUE(image.ok()) << image.error().display();
    EXPECT_EQ(image->width, 40u);
    EXPECT_EQ(image->height, 30u);
    EXPECT_TRUE(image->pixels == expected_pixels(1930, 20, 40, 30));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out[2], 960);
}

TEST_F(Bridge, CaptureDisplayFreezesTheWholeDisplay) {
    auto shot = quilmark::capture::capture_display(1);
    ASSERT_TRUE(shot.ok()) << shot.error().display();
    EXPECT_EQ(shot->first.id, 1u);
    EXPECT_EQ(shot->second.width, 1920u);
    EXPECT_EQ(shot->second.height, 1080u);
    EXPECT_TRUE(shot->second.pixels == expected_pixels(1920, 0, 1920, 1080));

    auto gone = quilmark::capture::capture_display(2);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().display(), "una pantalla ha desaparecido");
}

TEST_F(Bridge, RegionErrorsBecomeTheirTexts) {
    auto across = quilmark::capture::capture_region_rgba({1900, 0, 100, 100});
    ASSERT_FALSE(across.ok());
    EXPECT_EQ(across.error().display(), "Capture region must belong to one connected display");
    auto empty = quilmark::capture::capture_region_rgba({0, 0, 0, 100});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().display(), "Invalid or oversized screenshot region");
}

}  // namespace

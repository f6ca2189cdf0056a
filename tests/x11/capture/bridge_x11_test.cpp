// The capture bridge against a real X server with two logical monitors
// (LEFT 0..1919, RIGHT 1920..3839, both 1080 high) and a known root picture.
#include <gtest/gtest.h>
// The project's headers before X11's, whose macros (Status, None) clash with them.
#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#include "quilmark_capture.h"
#include "x11_fixture.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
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

// Storage of the test's for one capture, with what the bridge did with it.
struct Target {
    std::vector<uint8_t> storage;
    std::atomic<int> asked{0};
    std::atomic<int> refuse{0};
    uint32_t width = 0, height = 0;
    intptr_t len = 0;
    std::vector<std::atomic<uint8_t>> covered;  // times each pixel was reported written
    std::atomic<int> runs{0};

    explicit Target(size_t bytes) : storage(bytes, 0xAB), covered(bytes / 4) {}
    quilmark_capture_sink sink() {
        return {this,
                [](void* c, uint32_t w, uint32_t h, intptr_t bytes) -> uint8_t* {
                    auto& t = *static_cast<Target*>(c);
                    ++t.asked;
                    t.width = w, t.height = h, t.len = bytes;
                    if (t.refuse || size_t(bytes) > t.storage.size()) return nullptr;
                    return t.storage.data();
                },
                [](void* c, uint8_t* px, intptr_t count) {
                    auto& t = *static_cast<Target*>(c);
                    ++t.runs;
                    const size_t first = size_t(px - t.storage.data()) / 4;
                    for (intptr_t i = 0; i < count; ++i) ++t.covered[first + size_t(i)];
                }};
    }
};

int32_t shoot_into(Target& t, double x, double y, double w, double h, uint8_t** out = nullptr) {
    const quilmark_capture_sink sink = t.sink();
    uint8_t* px = reinterpret_cast<uint8_t*>(0x1);
    intptr_t len = -1;
    uint32_t ow = 99, oh = 99;
    const int32_t status = quilmark_capture_rgba_into(x, y, w, h, &sink, &px, &len, &ow, &oh);
    if (out) *out = px;
    if (status == 0) {
        EXPECT_EQ(len, t.len);
        EXPECT_EQ(ow, t.width);
        EXPECT_EQ(oh, t.height);
    } else {
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(len, 0);
    }
    return status;
}

TEST_F(Bridge, WritesIntoTheCallersStorageAndReportsEveryPixelOnce) {
    for (auto [x, y, w, h] : {std::array<int, 4>{1920 + 7, 3, 333, 211}, std::array<int, 4>{0, 0, 1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y << " " << w << "x" << h);
        Target t(size_t(w) * h * 4);
        uint8_t* px = nullptr;
        ASSERT_EQ(shoot_into(t, x, y, w, h, &px), 0);
        EXPECT_EQ(px, t.storage.data());
        EXPECT_EQ(t.asked, 1);
        EXPECT_EQ(t.len, intptr_t(w) * h * 4);
        EXPECT_TRUE(t.storage == expected_pixels(x, y, w, h));
        EXPECT_GE(t.runs, 1);
        size_t wrong = 0;
        for (const auto& c : t.covered) wrong += c != 1;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(Bridge, CallersStorageRefusedOrMissing) {
    Target t(64 * 64 * 4);
    t.refuse = 1;
    EXPECT_EQ(shoot_into(t, 10, 10, 64, 64), 4);
    EXPECT_EQ(t.asked, 1);
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(shoot_into(t, 1900, 10, 64, 64), 2);  // across both displays: storage never asked
    EXPECT_EQ(t.asked, 1);

    uint8_t* px = nullptr;
    intptr_t len = 0;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(quilmark_capture_rgba_into(0, 0, 10, 10, nullptr, &px, &len, &w, &h), 5);
    quilmark_capture_sink no_storage{&t, nullptr, nullptr};
    EXPECT_EQ(quilmark_capture_rgba_into(0, 0, 10, 10, &no_storage, &px, &len, &w, &h), 5);
}

TEST_F(Bridge, TimedOutCaptureNeverTouchesTheCallersStorageAfterwards) {
    // While another client holds the server, nothing is answered: the call
    // gives up after 10 seconds, and what the bridge does once the server
    // answers again must leave the caller's storage alone.
    XGrabServer(dpy_);
    XSync(dpy_, False);
    auto target = std::make_unique<Target>(size_t(200) * 100 * 4);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status = shoot_into(*target, 20, 20, 200, 100);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int asked = target->asked, runs = target->runs;
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    EXPECT_EQ(status, 3);
    EXPECT_GE(waited, 9.5);
    // The next capture runs after the abandoned one on the bridge's one worker.
    Target next(size_t(50) * 50 * 4);
    ASSERT_EQ(shoot_into(next, 0, 0, 50, 50), 0);
    EXPECT_EQ(target->asked, asked);
    EXPECT_EQ(target->runs, runs);
    EXPECT_EQ(std::count(target->storage.begin(), target->storage.end(), 0xAB), ptrdiff_t(target->storage.size()));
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

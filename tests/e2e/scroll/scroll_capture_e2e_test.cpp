// The scrolling capture in the real application, driven by WebKitWebDriver:
// a long page (every row different, coloured blocks, a fixed header) in a
// window that scrolls on wheel clicks; the region over it is captured while
// xdotool scrolls it at a steady pace, and the long image on the clipboard
// equals the page over the scrolled range, header once at the top. Also:
// clicks pass through the masks, scrolling too fast is reported and
// recovers, cancel and --cancel leave no window behind, and a capture works
// right after; the length limit is shown and the image kept; edit opens the
// editor on the long image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "encode/decode.hpp"
#include "scroll_fixture.hpp"
#include "test_support/bit_mix.hpp"
#include "test_support/screen_pattern.hpp"

// Last: Xlib defines macros (Status, Success) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using test_support::mix;

// A long page in a window of its own: a fixed header (thin enough for the
// stitcher, which counts its rows as mismatches), then content rows that
// scroll `kStep` rows per wheel click. Every content row differs (a numbered
// pattern of cells) and blocks of rows carry their own colour.
class ScrollingPage {
public:
    static constexpr int kWidth = 600, kHeight = 600, kHeader = 24, kRows = 2000, kStep = 40;

    // `rows` content rows, `step` rows a wheel click.
    ScrollingPage(int x, int y, int rows = kRows, int step = kStep) : x_(x), y_(y), rows_(rows), step_(step) {
        XInitThreads();
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ExposureMask | ButtonPressMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        draw();
        loop_ = std::thread([this] { run(); });
    }
    ~ScrollingPage() {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
        if (dpy_) {
            XDestroyWindow(dpy_, win_);
            XCloseDisplay(dpy_);
        }
    }
    bool shown() const { return dpy_ != nullptr; }
    int offset() const { return offset_.load(); }
    int left_clicks() const { return clicks_.load(); }
    int max_offset() const { return rows_ - (kHeight - kHeader); }
    void set_step(int rows) { step_ = rows; }

    static void pixel(int x, int row, uint8_t* p) {
        if (row < 0) {  // the header: dark bar with a fixed pattern
            const uint32_t h = mix(uint32_t((x / 6) * 31 + (row + kHeader) * 977));
            p[0] = 30, p[1] = 40 + uint8_t(h % 20), p[2] = 70;
            return;
        }
        const uint32_t h = mix(uint32_t((x / 4) * 7919 + row * 104729));
        const uint32_t block = mix(uint32_t(row / 120 + 1));
        p[0] = uint8_t((h & 0x7f) + (block & 0x7f));
        p[1] = uint8_t(((h >> 8) & 0x7f) + ((block >> 8) & 0x7f));
        p[2] = uint8_t(((h >> 16) & 0x7f) + ((block >> 16) & 0x7f));
    }
    // The page's own rendering from the top: header, then content rows [0, n).
    static quilmark::RgbaImage full(int content_rows) {
        quilmark::RgbaImage img(kWidth, uint32_t(kHeader + content_rows));
        for (int y = 0; y < int(img.height); ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = img.at(uint32_t(x), uint32_t(y));
                pixel(x, y - kHeader, p);
                p[3] = 255;
            }
        return img;
    }

private:
    void draw() {
        std::lock_guard lock(draw_lock_);
        auto* data = static_cast<char*>(std::malloc(size_t(kWidth) * kHeight * 4));
        const int off = offset_.load();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t p[3];
                pixel(x, y < kHeader ? y - kHeader : off + y - kHeader, p);
                char* d = data + (size_t(y) * kWidth + x) * 4;
                d[0] = char(p[2]), d[1] = char(p[1]), d[2] = char(p[0]), d[3] = 0;
            }
        XImage* xi = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0, data, kWidth,
                                  kHeight, 32, 0);
        // Drawn off screen first and shown in one request, so that no
        // picture ever shows half of the old and half of the new position
        // (Xlib splits a large XPutImage into several requests). The picture
        // is the window's background: the server itself repaints what a
        // window above uncovers (the capture overlays), however late this
        // loop runs on a loaded machine.
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        Pixmap back = XCreatePixmap(dpy_, win_, kWidth, kHeight, 24);
        XPutImage(dpy_, back, gc, xi, 0, 0, 0, 0, kWidth, kHeight);
        XSetWindowBackgroundPixmap(dpy_, win_, back);
        XClearWindow(dpy_, win_);
        XFreePixmap(dpy_, back);
        XSync(dpy_, False);
        XDestroyImage(xi);
    }
    void run() {
        while (!stop_) {
            bool redraw = false;
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == Expose) redraw = true;
                if (e.type == ButtonPress) {
                    if (e.xbutton.button == Button1) ++clicks_;
                    if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                        const int d = e.xbutton.button == Button5 ? step_.load() : -step_.load();
                        offset_ = std::clamp(offset_.load() + d, 0, max_offset());
                        redraw = true;
                    }
                }
            }
            if (redraw) draw();
            std::this_thread::sleep_for(2ms);
        }
    }

    int x_, y_, rows_;
    std::atomic<int> step_;
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::atomic<int> offset_{0};
    std::atomic<int> clicks_{0};
    std::mutex draw_lock_;
};

// A plain window that counts the left clicks it receives.
class ClickTarget {
public:
    ClickTarget(int x, int y) {
        if (!(dpy_ = XOpenDisplay(nullptr))) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, 100, 100, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
    }
    ~ClickTarget() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    int clicks() {
        XEvent e;
        while (XCheckTypedWindowEvent(dpy_, win_, ButtonPress, &e))
            if (e.xbutton.button == Button1) ++clicks_;
        return clicks_;
    }

private:
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
    int clicks_ = 0;
};

constexpr int kPageX = 300, kPageY = 200;

class ScrollCapture : public ScrollFixture {
protected:
    ScrollCapture() : ScrollFixture("qm-scroll-") {}

    // Starts a capture, then, once its page shows with its picture (when a
    // user sees the toolbar's scrolling button), the scrolling capture of
    // the page's window.
    std::string begin_over_page(int height = ScrollingPage::kHeight, int top = kPageY) {
        const size_t shown = marks("telon-0");
        running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
        EXPECT_TRUE(wait_for([&] { return marks("telon-0") > shown; }, 20s)) << crono();
        const json region = {{"x", kPageX}, {"y", top}, {"width", ScrollingPage::kWidth}, {"height", height}};
        json begun = call("scroll_begin", {{"region", region}});
        EXPECT_EQ(begun, (json{{"ok", nullptr}}));
        json s = status();
        EXPECT_TRUE(s.contains("ok")) << s.dump();
        return s.contains("ok") ? s["ok"]["id"].get<std::string>() : "";
    }
    void wheel(int button, int clicks, int delay_ms) {
        ScrollFixture::wheel(kPageX + 300, kPageY + 200, button, clicks, delay_ms);
    }
};

TEST_F(ScrollCapture, ASteadyScrollGivesThePageOnceAndTheHeaderOnceAndCopyEndsIt) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    ClickTarget beside(100, 300);  // under the left mask once the capture runs
    const std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    // 4 edges, 4 masks, the preview and the toolbar.
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 10; }, 10s));

    // Clicks go through the mask to the window under it, and reach the page
    // inside the region.
    sh("xdotool mousemove 150 350 click 1");
    EXPECT_TRUE(wait_for([&] { return beside.clicks() == 1; }, 3s));
    sh("xdotool mousemove " + std::to_string(kPageX + 50) + " " + std::to_string(kPageY + 50) + " click 1");
    EXPECT_TRUE(wait_for([&] { return page.left_clicks() == 1; }, 3s));

    for (int i = 0; i < 8; ++i) {
        wheel(5, 5, 200);
        std::printf("after %d clicks: offset %d, %s\n", (i + 1) * 5, page.offset(), status().dump().c_str());
    }
    ASSERT_EQ(page.offset(), page.max_offset());
    // Back up and down again: nothing is added twice.
    wheel(4, 6, 200);
    wheel(5, 6, 200);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(status()["ok"]["error"], nullptr);

    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "copy"}}), (json{{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 5s));
    EXPECT_EQ(status(), (json{{"err", "滚动截图已结束"}}));
    auto image = clipboard_image();
    ASSERT_TRUE(image) << image.error().display();
    const auto expected = ScrollingPage::full(ScrollingPage::kRows);
    {
        keep_artifact(*image, "scroll-long-image.png");
        size_t same = 0;
        const uint32_t n = std::min(image->height, expected.height);
        while (same < n && std::equal(image->row(uint32_t(same)), image->row(uint32_t(same)) + expected.stride(),
                                      expected.row(uint32_t(same))))
            ++same;
        std::printf("first %zu of %u rows equal\n", same, n);
    }
    ASSERT_EQ(image->width, expected.width);
    ASSERT_EQ(image->height, expected.height);
    size_t differing = 0;
    for (uint32_t y = 0; y < expected.height; ++y)
        if (!std::equal(image->row(y), image->row(y) + expected.stride(), expected.row(y))) ++differing;
    EXPECT_EQ(differing, 0u);

    // A capture right after works.
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    json copied;
    EXPECT_TRUE(wait_for(
        [&] {
            copied = call("capture_still", {{"region", {{"x", 10}, {"y", 10}, {"width", 100}, {"height", 100}}},
                                            {"action", "copy"}, {"annotations", json::array()}});
            return copied.contains("ok");
        },
        20s))
        << copied.dump();
}

TEST_F(ScrollCapture, TooFastIsShownAndRecoversThenCancelAndDashCancelLeaveNothing) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    wheel(5, 3, 200);
    // One click past the whole visible page: however the page's drawing and
    // the sampling interleave on a loaded machine, no picture in between
    // overlaps the last one taken.
    page.set_step(ScrollingPage::kHeight);
    wheel(5, 1, 1);
    EXPECT_TRUE(wait_for([&] { return status()["ok"]["error"] == "滚动过快，请缓慢滚动"; }, 5s))
        << "offset " << page.offset() << ", " << status().dump();
    wheel(4, 1, 1);
    EXPECT_TRUE(wait_for([&] { return status()["ok"]["error"].is_null(); }, 5s))
        << "offset " << page.offset() << ", " << status().dump();

    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "paste"}}), (json{{"err", "Unknown scroll action"}}));
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "cancel"}}), (json{{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 5s));
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "copy"}}), (json{{"err", "滚动截图已结束"}}));

    id = begin_over_page();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call("scroll_begin", {{"region", {{"x", 0}, {"y", 0}, {"width", 200}, {"height", 200}}}}),
              (json{{"err", "请先结束当前滚动截图"}}));
    running_.push_back(spawn({(build_ / "quilmark").string(), "--cancel"}, root_ / "cancel.err"));
    // A second launch on a busy machine takes a while before it reaches the first.
    EXPECT_TRUE(session_ended(30s)) << read_file(root_ / "cancel.err");
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 5s));
}

}  // namespace

namespace {

TEST_F(ScrollCapture, TheLengthLimitIsShownAndTheImageKept) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    // Long enough to pass the 40,000-row limit of a 600-pixel-wide region,
    // 100 rows a click, 300 ms apart: frames up to 1.2 s apart (a loaded
    // machine) still overlap.
    ScrollingPage page(kPageX, kPageY, 41'000, 100);
    ASSERT_TRUE(page.shown());
    const std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    const uint32_t limit = 40'000;
    bool full = false;
    for (int round = 0; round < 60 && !full; ++round) {
        wheel(5, 10, 300);
        json s = status();
        full = s["ok"]["error"] == "已达长度上限";
        if (round % 10 == 0) std::printf("offset %d, %s\n", page.offset(), s.dump().c_str());
        ASSERT_NE(s["ok"]["error"], "滚动过快，请缓慢滚动") << "offset " << page.offset();
    }
    ASSERT_TRUE(full) << status().dump();
    // The toolbar shows it, and it stays while the user scrolls on.
    ASSERT_TRUE(switch_to("mode=toolbar"));
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelector('.scroll-mensaje')?.textContent") == "已达长度上限"; },
                         5s));
    wheel(5, 3, 300);
    EXPECT_EQ(status()["ok"]["error"], "已达长度上限");

    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "copy"}}), (json{{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 10s));
    auto image = clipboard_image();
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->width, uint32_t(ScrollingPage::kWidth));
    EXPECT_LE(image->height, limit);
    EXPECT_GT(image->height, limit - uint32_t(ScrollingPage::kHeight));
    const auto expected = ScrollingPage::full(int(image->height) - ScrollingPage::kHeader);
    size_t differing = 0;
    for (uint32_t y = 0; y < image->height; ++y)
        if (!std::equal(image->row(y), image->row(y) + expected.stride(), expected.row(y))) ++differing;
    EXPECT_EQ(differing, 0u);
}

}  // namespace

namespace {

TEST_F(ScrollCapture, AiWhenSignedOutAnswersTheSignInMessageAndKeepsTheLongImage) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    const std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    wheel(5, 10, 200);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(page.offset(), 10 * ScrollingPage::kStep);

    for (const char* action : {"ai", "multi"})
        EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", action}}),
                  (json{{"err", "请先在设置的账户页登录，再使用 AI 整理"}}))
            << action;
    // The scrolling capture goes on with the long image it had collected.
    EXPECT_TRUE(status().contains("ok")) << status().dump();
    EXPECT_EQ(windows_showing("scroll.html"), 10u);
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "copy"}}), (json{{"ok", true}}));
    EXPECT_TRUE(session_ended(10s));
    auto image = clipboard_image();
    ASSERT_TRUE(image) << image.error().display();
    const uint32_t rows = ScrollingPage::kHeight + 10 * ScrollingPage::kStep;
    EXPECT_EQ(image->height, rows);
    EXPECT_TRUE(image->pixels == ScrollingPage::full(int(rows) - ScrollingPage::kHeader).pixels);
    EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "com.halvo.dornavel" / "ai" / "tasks.json"));
}

TEST_F(ScrollCapture, EditOpensTheEditorOnTheLongImage) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    const std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    wheel(5, 10, 200);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(page.offset(), 10 * ScrollingPage::kStep);

    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "edit"}}), (json{{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 10s));
    EXPECT_TRUE(wait_for([&] { return windows_showing("editor.html") == 1; }, 20s));
    const fs::path sessions = root_ / "tmp" / "dornavel" / "sessions";
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(sessions)) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const json session = json::parse(read_file(folders[0] / "session.json"));
    const uint32_t rows = ScrollingPage::kHeight + 10 * ScrollingPage::kStep;
    EXPECT_EQ(session["region"], (json{{"x", kPageX}, {"y", kPageY}, {"width", ScrollingPage::kWidth},
                                       {"height", rows}}));
    auto image = quilmark::encode::read_image_file(folders[0] / "capture.png");
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->width, uint32_t(ScrollingPage::kWidth));
    EXPECT_EQ(image->height, rows);
    EXPECT_TRUE(image->pixels == ScrollingPage::full(int(rows) - ScrollingPage::kHeader).pixels);
    // The session is known to the editor's commands.
    const json info = call("session_info", {{"sessionId", session["id"]}});
    EXPECT_EQ(info["ok"]["imagePath"], session["imagePath"]) << info.dump();
}

}  // namespace

namespace {

// The left display as it shows now (with a compositor: as composited).
quilmark::RgbaImage screen_picture(Display* dpy) {
    const unsigned w = 1920, h = 1080;
    quilmark::RgbaImage out(w, h);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return out;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const unsigned long px = XGetPixel(img, int(x), int(y));
            uint8_t* o = out.at(x, y);
            o[0] = uint8_t(px >> 16), o[1] = uint8_t(px >> 8), o[2] = uint8_t(px), o[3] = 255;
        }
    XDestroyImage(img);
    return out;
}

bool rgb_is(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b) { return p[0] == r && p[1] == g && p[2] == b; }

TEST_F(ScrollCapture, TheWindowsShowTheRegionFrameAndToolbarWithAndWithoutACompositor) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_under_openbox();
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    test_support::paint_pattern(dpy);  // every pixel around the region differs
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    // The lower 600 × 400 of the page: its preview is 180 × 120, its toolbar
    // 440 × 76 below it (and below the page).
    constexpr int kW = ScrollingPage::kWidth, kH = 400, kTop = kPageY + ScrollingPage::kHeight - kH;
    const int bar_x = kPageX + kW - 440, bar_y = kTop + kH + 8;
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "xcompmgr" : "no compositor");
        if (composited) {
            running_.push_back(spawn({"xcompmgr"}, root_ / "xcompmgr.err"));
            const Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
            ASSERT_TRUE(wait_for([&] { return XGetSelectionOwner(dpy, cm) != None; }, 10s));
        }
        quilmark::RgbaImage before = screen_picture(dpy);
        ASSERT_TRUE(wait_for(
            [&] {
                quilmark::RgbaImage now = screen_picture(dpy);
                const bool same = now.pixels == before.pixels;
                before = std::move(now);
                return same;
            },
            10s));

        const std::string id = begin_over_page(kH, kTop);
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 10; }, 10s));
        // The preview window takes the size of its picture.
        ASSERT_TRUE(switch_to("mode=preview"));
        json size;
        EXPECT_TRUE(wait_for(
            [&] {
                size = eval("(() => { const i = document.querySelector('img');"
                            " return i && i.complete ? [innerWidth, innerHeight, i.naturalWidth, i.naturalHeight]"
                            " : null; })()");
                return size == json{180, 120, 180, 120};
            },
            10s))
            << size.dump();
        ASSERT_TRUE(switch_to("mode=toolbar"));
        ASSERT_FALSE(element("[data-accion=\"copy\"]").empty());

        // Once the toolbar shows its blue button at full brightness.
        quilmark::RgbaImage shot;
        size_t blue = 0;
        wait_for(
            [&] {
                shot = screen_picture(dpy);
                blue = 0;
                for (int y = bar_y; y < bar_y + 76; ++y)
                    for (int x = bar_x; x < bar_x + 440; ++x)
                        blue += rgb_is(shot.at(uint32_t(x), uint32_t(y)), 0x2f, 0x7c, 0xf6);
                return blue > 200;
            },
            10s);
        keep_artifact(shot, composited ? "scroll-windows-composited.png" : "scroll-windows-plain.png");
        EXPECT_GT(blue, 200u) << "the toolbar's Copiar button, undimmed";

        // The region is untouched.
        size_t changed = 0;
        for (int y = kTop; y < kTop + kH; ++y)
            changed += !std::equal(shot.at(kPageX, uint32_t(y)), shot.at(kPageX + kW, uint32_t(y)),
                                   before.at(kPageX, uint32_t(y)));
        EXPECT_EQ(changed, 0u) << "rows of the region changed";
        // The frame: 2 rows above and below, 2 columns beside, solid blue.
        size_t frame_off = 0;
        for (int x = kPageX - 2; x < kPageX + kW + 2; ++x)
            for (int y : {kTop - 2, kTop - 1, kTop + kH, kTop + kH + 1})
                frame_off += !rgb_is(shot.at(uint32_t(x), uint32_t(y)), 0x2f, 0x7c, 0xf6);
        for (int y = kTop; y < kTop + kH; ++y)
            for (int x : {kPageX - 2, kPageX - 1, kPageX + kW, kPageX + kW + 1})
                frame_off += !rgb_is(shot.at(uint32_t(x), uint32_t(y)), 0x2f, 0x7c, 0xf6);
        EXPECT_EQ(frame_off, 0u) << "frame pixels not at full blue";
        // The masks, left of the region: with a compositor the screen at 55 %
        // (black at 45 % over it); without one, never black over whole rows
        // only: every other row shows the screen as it was.
        size_t off = 0, rows_shown = 0, rows = 0;
        for (int y = kTop + 20; y < kTop + kH - 20; ++y, ++rows) {
            bool row_shown = true;
            for (int x = 20; x < kPageX - 20; ++x) {
                const uint8_t* a = shot.at(uint32_t(x), uint32_t(y));
                const uint8_t* b = before.at(uint32_t(x), uint32_t(y));
                row_shown = row_shown && std::equal(a, a + 3, b);
                if (composited)
                    for (int c = 0; c < 3; ++c) off += std::abs(int(a[c]) - int(std::lround(b[c] * 0.55))) > 3;
            }
            rows_shown += row_shown;
        }
        if (composited) EXPECT_EQ(off, 0u) << "mask samples not at 55 %";
        else EXPECT_GE(rows_shown * 2, rows - 1) << rows_shown << " of " << rows << " rows show the screen";

        EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "cancel"}}), (json{{"ok", true}}));
        EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 10s));
    }
    test_support::clear_root(dpy);
    XCloseDisplay(dpy);
}

}  // namespace

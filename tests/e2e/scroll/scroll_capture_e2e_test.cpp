// The scrolling capture in the real application, driven by WebKitWebDriver:
// a long page (every row different, coloured blocks, a fixed header) in a
// window that scrolls on wheel clicks; the region over it is captured while
// xdotool scrolls it at a steady pace, and the long image on the clipboard
// equals the page over the scrolled range, header once at the top. Also:
// clicks pass through the masks, scrolling too fast is reported and
// recovers, cancel and --cancel leave no window behind, and a capture works
// right after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "encode/png.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"

// Last: Xlib defines macros (Status, Success) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

uint32_t mix(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    a ^= a >> 16;
    return a;
}

// A long page in a window of its own: a fixed header (thin enough for the
// stitcher, which counts its rows as mismatches), then content rows that
// scroll `kStep` rows per wheel click. Every content row differs (a numbered
// pattern of cells) and blocks of rows carry their own colour.
class ScrollingPage {
public:
    static constexpr int kWidth = 600, kHeight = 600, kHeader = 24, kRows = 2000, kStep = 40;

    ScrollingPage(int x, int y) : x_(x), y_(y) {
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
    static int max_offset() { return kRows - (kHeight - kHeader); }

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
        // Drawn off screen first and copied in one request, so that no
        // picture ever shows half of the old and half of the new position
        // (Xlib splits a large XPutImage into several requests).
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        Pixmap back = XCreatePixmap(dpy_, win_, kWidth, kHeight, 24);
        XPutImage(dpy_, back, gc, xi, 0, 0, 0, 0, kWidth, kHeight);
        XCopyArea(dpy_, back, win_, gc, 0, 0, kWidth, kHeight, 0, 0);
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
                        const int d = e.xbutton.button == Button5 ? kStep : -kStep;
                        offset_ = std::clamp(offset_.load() + d, 0, max_offset());
                        redraw = true;
                    }
                }
            }
            if (redraw) draw();
            std::this_thread::sleep_for(2ms);
        }
    }

    int x_, y_;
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

class ScrollCapture : public AppInPrivateFolders {
protected:
    ScrollCapture() : AppInPrivateFolders("qm-scroll-") {}
    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }
    std::string driver_log() { return read_file(root_ / "driver.err"); }

    void start_driven() {
        running_.push_back(spawn({"openbox"}, root_ / "openbox.err"));
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << driver_log();
        main_ = driver_.command("GET", "/window").get<std::string>();
    }
    json call(const std::string& name, const json& args = json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        auto v = driver_.execute_async(std::string(kPageCall) + "call(" + json(name).dump() + ", " + args.dump() +
                                       ").then(done);");
        return v.value_or(json{{"err", "no answer"}});
    }
    size_t windows_showing(const std::string& page) {
        size_t n = 0;
        json handles = driver_.command("GET", "/window/handles");
        for (const auto& h : handles) {
            driver_.command("POST", "/window", {{"handle", h}});
            json url = driver_.command("GET", "/url");
            if (url.is_string() && url.get<std::string>().find(page) != std::string::npos) ++n;
        }
        driver_.command("POST", "/window", {{"handle", main_}});
        return n;
    }
    // Starts a capture, then the scrolling capture of the page's window.
    std::string begin_over_page() {
        const size_t shown = marks("mostrada-0");
        running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
        EXPECT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 20s)) << crono();
        const json region = {{"x", kPageX}, {"y", kPageY}, {"width", ScrollingPage::kWidth},
                             {"height", ScrollingPage::kHeight}};
        json begun = call("scroll_begin", {{"region", region}});
        EXPECT_EQ(begun, (json{{"ok", nullptr}}));
        json status = call("scroll_mac_status", {{"revision", 0}, {"image", false}});
        EXPECT_TRUE(status.contains("ok")) << status.dump();
        return status.contains("ok") ? status["ok"]["id"].get<std::string>() : "";
    }
    json status() { return call("scroll_mac_status", {{"revision", 0}, {"image", false}}); }
    void wheel(int button, int clicks, int delay_ms) {
        sh("xdotool mousemove " + std::to_string(kPageX + 300) + " " + std::to_string(kPageY + 200) +
           " click --repeat " + std::to_string(clicks) + " --delay " + std::to_string(delay_ms) + " " +
           std::to_string(button));
    }
    quilmark::Result<quilmark::RgbaImage> clipboard_image() {
        const std::string png = output_of("xclip -selection clipboard -t image/png -o 2>/dev/null");
        return quilmark::encode::png::decode_png(std::vector<uint8_t>(png.begin(), png.end()));
    }

    WebDriver driver_;
    std::string main_;
};

TEST_F(ScrollCapture, ASteadyScrollGivesThePageOnceAndTheHeaderOnceAndCopyEndsIt) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    start_driven();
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
    ASSERT_EQ(page.offset(), ScrollingPage::max_offset());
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
        auto png = quilmark::encode::png::encode_png(*image, true);
        fs::create_directories(build_ / "artifacts");
        if (png) std::ofstream(build_ / "artifacts" / "scroll-long-image.png", std::ios::binary)
                     .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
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
    start_driven();
    ScrollingPage page(kPageX, kPageY);
    ASSERT_TRUE(page.shown());
    std::string id = begin_over_page();
    ASSERT_FALSE(id.empty());
    wheel(5, 3, 200);
    wheel(5, 20, 1);
    EXPECT_TRUE(wait_for([&] { return status()["ok"]["error"] == "滚动过快，请缓慢滚动"; }, 5s)) << status().dump();
    wheel(4, 20, 1);
    EXPECT_TRUE(wait_for([&] { return status()["ok"]["error"].is_null(); }, 5s)) << status().dump();

    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "paste"}}), (json{{"err", "Unknown scroll action"}}));
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "cancel"}}), (json{{"ok", true}}));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 5s));
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "copy"}}), (json{{"err", "滚动截图已结束"}}));

    id = begin_over_page();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call("scroll_begin", {{"region", {{"x", 0}, {"y", 0}, {"width", 200}, {"height", 200}}}}),
              (json{{"err", "请先结束当前滚动截图"}}));
    running_.push_back(spawn({(build_ / "quilmark").string(), "--cancel"}, root_ / "cancel.err"));
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 10s));
    EXPECT_EQ(status(), (json{{"err", "滚动截图已结束"}}));
}

}  // namespace

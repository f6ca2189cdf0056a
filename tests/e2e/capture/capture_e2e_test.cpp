// The capture road in the real application, with openbox and without a window
// manager: `quilmark --capture`, a selection made with the mouse, and what
// lands on the clipboard, compared pixel by pixel with the screen as it was.
// Before Xlib, whose macros (Status, ...) would clash with our names.
#include "encode/png.hpp"
#include "test_support/private_app.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "test_support/x11_windows.hpp"
#include "x11_fixture.hpp"

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::wait_for;

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class CaptureRoad : public test_support::AppInPrivateFolders, public ::testing::WithParamInterface<bool> {
protected:
    CaptureRoad() : AppInPrivateFolders("qm-capture-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        paint_pattern();
        if (GetParam()) {
            const pid_t wm = spawn({"openbox"}, root_ / "openbox.err");
            ASSERT_GT(wm, 0);
            running_.push_back(wm);
            ASSERT_TRUE(wait_for([&] { return !qm_test::root_cardinals(dpy_, "_NET_SUPPORTING_WM_CHECK").empty(); },
                                 20s));
            std::this_thread::sleep_for(1500ms);
        }
        write_settings(nlohmann::json{{"onboarded", true},
                                      {"saveDirectory", (root_ / "saved").string()},
                                      {"copyAfterCapture", false}});
        start_app();
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") && marks("pagina-lista overlay-1"); }, 90s))
            << crono() << read_file(root_ / "app.err");
    }
    void TearDown() override {
        AppInPrivateFolders::TearDown();
        if (dpy_) {
            for (Window w : made_) XDestroyWindow(dpy_, w);
            XSetWindowBackgroundPixmap(dpy_, DefaultRootWindow(dpy_), None);
            XClearWindow(dpy_, DefaultRootWindow(dpy_));
            XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
            XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False));
            XCloseDisplay(dpy_);
        }
        std::system("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null 2>&1");
    }

    // Every screen pixel a different colour.
    void paint_pattern() {
        const int scr = DefaultScreen(dpy_);
        const Window root = DefaultRootWindow(dpy_);
        const int w = DisplayWidth(dpy_, scr), h = DisplayHeight(dpy_, scr);
        Pixmap pix = XCreatePixmap(dpy_, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(dpy_, scr)));
        auto* data = static_cast<char*>(std::malloc(size_t(w) * h * 4));
        XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, scr), unsigned(DefaultDepth(dpy_, scr)), ZPixmap, 0, data,
                                   unsigned(w), unsigned(h), 32, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                XPutPixel(img, x, y, (unsigned long)(x & 0xff) << 16 | (unsigned long)(y & 0xff) << 8 |
                                         (unsigned long)((x >> 8) | ((y >> 8) << 4)));
        GC gc = XCreateGC(dpy_, pix, 0, nullptr);
        XPutImage(dpy_, pix, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(dpy_, gc);
        XDestroyImage(img);
        XSetWindowBackgroundPixmap(dpy_, root, pix);
        XClearWindow(dpy_, root);
        XFreePixmap(dpy_, pix);
        XSync(dpy_, False);
    }

    // The screen as it is now.
    Picture screen(int x, int y, int w, int h) {
        Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                unsigned long px = XGetPixel(img, i, j);
                uint8_t* o = p.rgba.data() + (size_t(j) * w + i) * 4;
                o[0] = uint8_t(px >> 16);
                o[1] = uint8_t(px >> 8);
                o[2] = uint8_t(px);
                o[3] = 255;
            }
        XDestroyImage(img);
        return p;
    }

    void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Triggers a capture as a second launch does and waits for both overlays.
    void capture(std::vector<uint32_t> displays = {0, 1}) {
        std::vector<size_t> before;
        for (uint32_t d : displays) before.push_back(marks("mostrada-" + std::to_string(d)));
        ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        ASSERT_TRUE(wait_for(
            [&] {
                for (size_t i = 0; i < displays.size(); ++i)
                    if (marks("mostrada-" + std::to_string(displays[i])) <= before[i]) return false;
                return true;
            },
            90s))
            << crono() << read_file(root_ / "app.err");
        // The page takes the pointer and the keyboard once it has painted.
        std::this_thread::sleep_for(1s);
    }

    void drag(int x0, int y0, int x1, int y1) {
        sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
           std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) +
           " " + std::to_string(y1) + " mouseup 1");
    }

    // The clipboard's PNG, once there is one that `accept` takes.
    std::optional<Picture> clipboard_png(const std::function<bool(const Picture&)>& accept = [](const Picture&) {
        return true;
    }) {
        const auto file = root_ / "clip.png";
        std::optional<Picture> out;
        wait_for(
            [&] {
                std::filesystem::remove(file);
                if (std::system(("timeout 5 xclip -selection clipboard -t image/png -o > " + file.string() +
                                 " 2>/dev/null")
                                    .c_str()) != 0)
                    return false;
                const std::string bytes = read_file(file);
                auto img = quilmark::encode::png::decode_png(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                if (!img) return false;
                out = Picture{int(img->width), int(img->height),
                              std::vector<uint8_t>(img->pixels.begin(), img->pixels.end())};
                return accept(*out);
            },
            30s, 200ms);
        return out;
    }

    // Whether an overlay of ours covers any part of the screen.
    bool overlay_on_screen() {
        for (const auto& w : test_support::top_level_windows(dpy_)) {
            if (w.title != "Quilmark" || w.attributes.map_state != IsViewable) continue;
            if (w.attributes.width < 1900) continue;
            const int x = w.attributes.x, y = w.attributes.y;
            if (x < 3840 && x + w.attributes.width > 0 && y < 1080 && y + w.attributes.height > 0) return true;
        }
        return false;
    }

    // The clipboard holds exactly the screen's pixels at (x, y) of the picture's size.
    void expect_screen_pixels(const Picture& clip, const Picture& before, int x, int y) {
        ASSERT_GT(clip.width, 0);
        int mismatches = 0;
        for (int j = 0; j < clip.height; ++j)
            for (int i = 0; i < clip.width; ++i) {
                const uint8_t* c = clip.rgba.data() + (size_t(j) * clip.width + i) * 4;
                const uint8_t* b = before.rgba.data() + (size_t(y + j) * before.width + (x + i)) * 4;
                if (std::memcmp(c, b, 4) != 0 && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << i << "," << j << " differs";
            }
        EXPECT_EQ(mismatches, 0);
    }

    Display* dpy_ = nullptr;
    std::vector<Window> made_;
};

std::string mode_name(const ::testing::TestParamInfo<bool>& param_info) {
    return param_info.param ? "Openbox" : "NoWindowManager";
}

}  // namespace

TEST_P(CaptureRoad, DragAndEnterCopiesExactlyTheSelectionOnEitherDisplay) {
    const Picture before = screen(0, 0, 3840, 1080);
    struct Drag {
        int x0, y0, x1, y1;
    } drags[] = {{2100, 200, 2400, 400}, {150, 120, 410, 290}};
    for (const Drag& d : drags) {
        capture();
        drag(d.x0, d.y0, d.x1, d.y1);
        std::this_thread::sleep_for(1s);
        sh("xdotool key Return");
        // The previous selection's picture may still be there for a moment.
        auto clip = clipboard_png([&](const Picture& p) {
            return std::abs(p.width - (d.x1 - d.x0)) <= 1 && std::abs(p.height - (d.y1 - d.y0)) <= 1;
        });
        ASSERT_TRUE(clip) << crono() << read_file(root_ / "app.err");
        EXPECT_NEAR(clip->width, d.x1 - d.x0, 1);
        EXPECT_NEAR(clip->height, d.y1 - d.y0, 1);
        expect_screen_pixels(*clip, before, d.x0, d.y0);
        EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 10s));
    }
}

TEST_P(CaptureRoad, EscapeAndRightClickCancelAndTheNextCaptureWorks) {
    capture();
    sh("xdotool mousemove 2500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
    capture();
    sh("xdotool mousemove 600 500 click 3");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
    capture();
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
}

TEST_P(CaptureRoad, ClickOnAWindowSelectsItWithItsFrame) {
    XSetWindowAttributes a{};
    a.background_pixel = 0x2a6f3c;
    Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 2300, 300, 400, 260, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &a);
    XStoreName(dpy_, win, "target window");
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = 2300;
    hints.y = 300;
    XSetWMNormalHints(dpy_, win, &hints);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    made_.push_back(win);
    std::this_thread::sleep_for(1s);

    // Where the window and its frame are now.
    Window top = win;
    for (;;) {
        Window root_ret = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(dpy_, top, &root_ret, &parent, &kids, &n);
        if (kids) XFree(kids);
        if (parent == root_ret) break;
        top = parent;
    }
    XWindowAttributes fa;
    XGetWindowAttributes(dpy_, top, &fa);
    if (GetParam()) {
        EXPECT_GT(fa.height, 260) << "openbox frames the window";
    }

    const Picture before = screen(0, 0, 3840, 1080);
    capture();
    sh("xdotool mousemove " + std::to_string(fa.x + fa.width / 2) + " " + std::to_string(fa.y + fa.height / 2));
    std::this_thread::sleep_for(500ms);
    sh("xdotool click 1");
    std::this_thread::sleep_for(500ms);
    sh("xdotool key Return");
    auto clip = clipboard_png();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->width, fa.width + 2 * fa.border_width);
    EXPECT_EQ(clip->height, fa.height + 2 * fa.border_width);
    expect_screen_pixels(*clip, before, fa.x, fa.y);
}

TEST_P(CaptureRoad, TwoTriggersAtOnceStartOneCapture) {
    const size_t before = marks("atajo");
    pid_t a = spawn({(build_ / "quilmark").string(), "--capture"});
    pid_t b = spawn({(build_ / "quilmark").string(), "--capture"});
    test_support::wait_exit(a, 60s);
    test_support::wait_exit(b, 60s);
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") && marks("mostrada-1"); }, 90s)) << crono();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(marks("atajo"), before + 1);
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
}

TEST_P(CaptureRoad, DisplayRemovedBetweenCapturesLeavesNoOverlayBehind) {
    capture();
    sh("xdotool key Escape");
    ASSERT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
    sh("xrandr --delmonitor RIGHT");
    capture({0});
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CaptureRoad, ::testing::Values(false, true), mode_name);

// The windows offered as regions, read from a real X server: with openbox
// (the client list, frames included) and without a window manager (the
// mapped top-levels); our own windows, docks and small windows left out.
#include "x11_fixture.hpp"

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>

#include "capture/onscreen.hpp"

using namespace quilmark;

namespace {

// Test fixture run twice through its parameter, once without a window manager and once under
// openbox; every window it makes is kept in windows_ so that TearDown can destroy it.
class WindowList : public qm_test::RootPattern, public ::testing::WithParamInterface<bool> {
protected:
    // Creates, names and maps one top-level window and waits with XSync until the server has it,
    // so the next read of the window list sees it; a negative pid leaves _NET_WM_PID unset, and a
    // null type leaves _NET_WM_WINDOW_TYPE unset.
    Window make(const char* title, int x, int y, unsigned w, unsigned h, long pid = -1, const char* type = nullptr) {
        XSetWindowAttributes a{};
        a.background_pixel = 0x336699;
        Window win = XCreateWindow(dpy_, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel, &a);
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
        // Format-32 property data is passed to Xlib as long, which is why the pid arrives as a
        // long.
        if (pid >= 0)
            XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        if (type) {
            Atom t = XInternAtom(dpy_, type, False);
            XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
        }
        XSizeHints hints{};
        // Marking the position as user- and program-specified asks openbox to keep the window at
        // x,y instead of choosing its own place.
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(dpy_, win, &hints);
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        windows_.push_back(win);
        return win;
    }
    // The windows go first, then the window manager, then its root properties, so the next test
    // does not start with a stale manager check or client list.
    void TearDown() override {
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        XSync(dpy_, False);
        wm_.reset();
        // The window manager's properties go with it.
        XDeleteProperty(dpy_, root_, XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(dpy_, root_, XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False));
        qm_test::RootPattern::TearDown();
    }
    // Waits up to 10 seconds for openbox to set _NET_SUPPORTING_WM_CHECK on the root window; a
    // failed wait aborts the test through ASSERT_TRUE.
    void start_wm() {
        wm_ = std::make_unique<qm_test::Child>(std::vector<std::string>{"openbox"});
        ASSERT_TRUE(wm_->started());
        ASSERT_TRUE(qm_test::wait_for([&] { return !qm_test::root_cardinals(dpy_, "_NET_SUPPORTING_WM_CHECK").empty(); },
                                      10));
        // openbox announces itself before it has finished starting.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    // Reads a fresh list from the server on each call and returns the first window with that exact
    // title.
    std::optional<capture::WindowRect> find(const std::string& title) {
        for (const auto& w : capture::onscreen_windows())
            if (w.title == title) return w;
        return std::nullopt;
    }
    std::vector<Window> windows_;
    std::unique_ptr<qm_test::Child> wm_;
};

}  // namespace

// "ours" carries this process's pid, "tiny" is only 30 pixels wide and "panel" is a dock, so all
// three must be left out; "ünïcode", at x 2000 on the right monitor, checks non-ASCII titles.
TEST_P(WindowList, OffersOtherWindowsFrontToBackWithTheirFrames) {
    const bool with_wm = GetParam();
    if (with_wm) start_wm();
    make("back", 100, 100, 400, 300);
    make("front", 200, 150, 300, 200);
    make("ours", 300, 300, 300, 200, long(::getpid()));
    make("tiny", 600, 600, 30, 300);
    make("panel", 0, 1040, 1920, 40, -1, "_NET_WM_WINDOW_TYPE_DOCK");
    make("ünïcode", 2000, 100, 200, 100);

    // openbox places and frames them in its own time.
    bool found = qm_test::wait_for([&] { return find("ünïcode").has_value() && find("back").has_value(); }, 10);
    if (!found) { for (auto& w : capture::onscreen_windows()) ADD_FAILURE() << w.title << " " << w.rect.x << "," << w.rect.y << " " << w.rect.width << "x" << w.rect.height; }
    ASSERT_TRUE(found);
    if (with_wm) {
        // The client area is 200 high, so a taller rectangle shows that openbox has added its
        // frame.
        ASSERT_TRUE(qm_test::wait_for([&] { return find("front")->rect.height > 200; }, 10));
    }
    const auto list = capture::onscreen_windows();
    std::vector<std::string> titles;
    for (const auto& w : list) titles.push_back(w.title);
    // Gives the title's position in the list, or the list's size when the title is missing.
    auto at = [&](const char* t) { return std::find(titles.begin(), titles.end(), t) - titles.begin(); };
    EXPECT_LT(at("front"), at("back"));  // front to back
    for (const char* gone : {"ours", "tiny", "panel"})
        EXPECT_EQ(std::find(titles.begin(), titles.end(), gone), titles.end()) << gone;

    const capture::WindowRect front = *find("front");
    if (with_wm) {
        // The title bar and borders are part of the offered rectangle.
        EXPECT_GT(front.rect.height, 200u);
        EXPECT_GE(front.rect.width, 300u);
    } else {
        // Without a window manager there is no frame, so the rectangle is exactly the geometry the
        // window was created with.
        EXPECT_EQ(front.rect, (Rect{200, 150, 300, 200}));
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowList, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? std::string("Openbox") : std::string("None"); });

// Moves the pointer onto the right monitor, and XSync makes sure the move is done before the
// position is read back.
TEST_F(WindowList, PointerIsReadFromTheServer) {
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, 2345, 678);
    XSync(dpy_, False);
    auto p = capture::cursor_location();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (capture::Pointer{2345, 678}));
}

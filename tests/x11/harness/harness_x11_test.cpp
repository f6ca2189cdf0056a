// The test desktop: one X screen of 3840x1080 split into two logical monitors.
#include <gtest/gtest.h>
// X11 headers define macros (None, Bool) that clash with GoogleTest: include them last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

TEST(Harness, XServerShowsTwoLogicalMonitors) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "no X server: run under scripts/harness";
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(monitors[0].x, 0);
    EXPECT_EQ(monitors[0].width, 1920);
    EXPECT_EQ(monitors[1].x, 1920);
    EXPECT_EQ(monitors[1].height, 1080);
    XRRFreeMonitors(monitors);
    EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), 3840);
    XCloseDisplay(dpy);
}

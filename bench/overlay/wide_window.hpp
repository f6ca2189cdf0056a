#pragma once
// Waiting for a top-level window at least MIN_WIDTH pixels wide to show on
// the screen: mapped and inside the root window, whether it was mapped there
// or moved there from outside. Told by the X server's events, not by polling.
// Shared by shown_watch (a launched command) and press_watch (a pressed key).
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <optional>

namespace wide_window {

inline int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Whether `w` is a mapped window at least `min_width` wide that overlaps the screen.
inline bool shown(Display* dpy, Window w, int min_width) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width < min_width) return false;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    return a.x < sw && a.x + a.width > 0 && a.y < sh && a.y + a.height > 0;
}

// Call before the action that is timed: X errors about windows gone meanwhile
// are ignored, and the root window's children are watched from now on.
inline void watch(Display* dpy) {
    XSetErrorHandler(ignore_errors);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
}

// Milliseconds from `start` until such a window showed; none when nothing
// showed within `timeout_ms` of `start`.
inline std::optional<double> wait(Display* dpy, int min_width, std::chrono::steady_clock::time_point start,
                                  int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            Window w = 0;
            if (ev.type == MapNotify) w = ev.xmap.window;
            else if (ev.type == ConfigureNotify) w = ev.xconfigure.window;
            if (w && shown(dpy, w, min_width)) return std::chrono::duration<double, std::milli>(clock::now() - start).count();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

}  // namespace wide_window

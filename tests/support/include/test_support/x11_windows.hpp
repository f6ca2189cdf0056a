#pragma once
// The top-level windows of the X display, as a test looks for the ones it
// expects to see.
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace test_support {

struct TopLevel {
    Window id;
    std::string title;  // empty when the window has none
    XWindowAttributes attributes;
};

// The root window's children in stacking order, bottom first; a window that
// went away while they were read is left out. Its BadWindow error is ignored
// while they are read: Xlib's default handler would end the test program.
inline std::vector<TopLevel> top_level_windows(Display* dpy) {
    XSync(dpy, False);
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    struct Restore {
        Display* dpy;
        XErrorHandler previous;
        ~Restore() {
            XSync(dpy, False);
            XSetErrorHandler(previous);
        }
    } restore{dpy, previous};
    std::vector<TopLevel> out;
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        TopLevel w{kids[i], {}, {}};
        if (!XGetWindowAttributes(dpy, w.id, &w.attributes)) continue;
        char* name = nullptr;
        if (XFetchName(dpy, w.id, &name) && name) {
            w.title = name;
            XFree(name);
        }
        out.push_back(std::move(w));
    }
    if (kids) XFree(kids);
    return out;
}

// Whether this client can take the keyboard, which no overlay holds then.
inline bool keyboard_free(Display* dpy) {
    const int grabbed = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    return grabbed == GrabSuccess;
}

}  // namespace test_support

#pragma once
// A root window painted so that every screen pixel has a different colour,
// for tests that compare what the application captured with the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace test_support {

// Sets the root window's background to a picture of the whole screen: the
// pixel value `pixel(x, y)` (0xRRGGBB) at each screen pixel (x, y).
template <typename Pixel>
void set_root_picture(Display* dpy, Pixel pixel) {
    const int scr = DefaultScreen(dpy);
    const Window root = DefaultRootWindow(dpy);
    const int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
    Pixmap pix = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(dpy, scr)));
    auto* data = static_cast<char*>(std::malloc(size_t(w) * h * 4));
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap, 0, data,
                               unsigned(w), unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) XPutPixel(img, x, y, pixel(x, y));
    GC gc = XCreateGC(dpy, pix, 0, nullptr);
    XPutImage(dpy, pix, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(dpy, root, pix);
    XClearWindow(dpy, root);
    XFreePixmap(dpy, pix);
    XSync(dpy, False);
}

inline void paint_pattern(Display* dpy) {
    set_root_picture(dpy, [](int x, int y) {
        return (unsigned long)(x & 0xff) << 16 | (unsigned long)(y & 0xff) << 8 |
               (unsigned long)((x >> 8) | ((y >> 8) << 4));
    });
}

// Takes the pattern off the root window again.
inline void clear_root(Display* dpy) {
    XSetWindowBackgroundPixmap(dpy, DefaultRootWindow(dpy), None);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
}

}  // namespace test_support

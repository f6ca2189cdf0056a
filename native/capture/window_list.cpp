// The windows on screen and the pointer, over the bridge's own connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge_geometry.hpp"
#include "bridge_internal.hpp"
#include "quilmark_capture.h"

namespace quilmark::capture_bridge {
namespace {

// Owns the buffer that XGetWindowProperty allocates and frees it with XFree on destruction, so
// each read needs a Property of its own; title_of scopes its first one in a block for that reason.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Property() {
        if (data) XFree(data);
    }
};

// Asks for up to 1 << 16 units of 32 bits without deleting the property. An atom that was never
// interned arrives as None and counts as absent. A property of another type comes back with no
// items, so it is absent too.
bool read_property(::Display* dpy, Window w, Atom name, Atom wanted, Property& p) {
    if (name == None) return false;
    unsigned long after = 0;
    if (XGetWindowProperty(dpy, w, name, 0, 1 << 16, False, wanted, &p.type, &p.format, &p.count, &after,
                           &p.data) != Success)
        return false;
    return p.data && p.count > 0;
}

// Format-32 data reaches Xlib clients as an array of C long, whatever the width of long, so it is
// read as long and not as uint32_t. Gives an empty vector when the property is absent or has
// another format.
std::vector<long> longs(::Display* dpy, Window w, const char* name, Atom type) {
    Property p;
    if (!read_property(dpy, w, XInternAtom(dpy, name, True), type, p) || p.format != 32) return {};
    const long* v = reinterpret_cast<const long*>(p.data);
    return std::vector<long>(v, v + p.count);
}

// Prefers _NET_WM_NAME as UTF8_STRING, then WM_NAME of any 8-bit type. Bytes are copied by count,
// so the data needs no terminating zero.
std::string title_of(::Display* dpy, Window w) {
    {
        Property p;
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", True);
        if (read_property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", True), utf8, p) && p.format == 8)
            return std::string(reinterpret_cast<const char*>(p.data), p.count);
    }
    Property p;
    if (read_property(dpy, w, XA_WM_NAME, AnyPropertyType, p) && p.format == 8)
        return std::string(reinterpret_cast<const char*>(p.data), p.count);
    return {};
}

// Atoms are looked up only if they exist; None means no client ever used that name, so comparisons
// against None are skipped.
int32_t flags_of(::Display* dpy, Window w) {
    int32_t flags = 0;
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", True);
    const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", True);
    for (long t : longs(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
        if ((desktop != None && Atom(t) == desktop) || (dock != None && Atom(t) == dock))
            flags |= QUILMARK_WINDOW_DESKTOP_OR_DOCK;
    const Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", True);
    for (long s : longs(dpy, w, "_NET_WM_STATE", XA_ATOM))
        if (hidden != None && Atom(s) == hidden) flags |= QUILMARK_WINDOW_HIDDEN;
    return flags;
}

struct Listing {
    quilmark_window_fn fn;
    void* context;
    bool managed = false;
};

// Client origin in root pixels, widened outward by the frame extents, then divided by the scale
// and rounded down. For example, x = 100, left = 4, right = 4, width 200, scale 2 gives x =
// floor(96 / 2) = 48 and width = 208 / 2 = 104. Override-redirect windows are skipped only in the
// unmanaged listing.
void report(Listing& l, ::Display* dpy, Window root, Window w, bool with_frame) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return;
    if (a.map_state != IsViewable) return;
    if (!with_frame && a.override_redirect) return;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) return;
    long left = 0, right = 0, top = 0, bottom = 0;
    if (with_frame) {
        auto extents = longs(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (extents.size() >= 4) {
            left = extents[0];
            right = extents[1];
            top = extents[2];
            bottom = extents[3];
        }
    }
    const double scale = desktop_scale(std::getenv("GDK_SCALE"));
    // The first value of _NET_WM_PID is the process; without the property the process is reported
    // as -1.
    auto pid = longs(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    const std::string title = title_of(dpy, w);
    l.fn(l.context, title.c_str(), std::floor(double(x - left) / scale), std::floor(double(y - top) / scale),
         std::floor(double(a.width + left + right) / scale), std::floor(double(a.height + top + bottom) / scale),
         pid.empty() ? -1 : int64_t(pid[0]), flags_of(dpy, w));
}

// A window manager counts as present only when the window named by _NET_SUPPORTING_WM_CHECK still
// answers. Its stacking list runs bottom to top, so it is walked in reverse. An empty list falls
// back to the root's children.
void list_windows(void* context, ::Display* dpy, unsigned long root_id) {
    auto& l = *static_cast<Listing*>(context);
    const Window root = Window(root_id);
    auto stacking = longs(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    auto check = longs(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    bool wm = false;
    if (!check.empty()) {
        XWindowAttributes a;
        wm = XGetWindowAttributes(dpy, Window(check[0]), &a) != 0;
    }
    if (wm && !stacking.empty()) {
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) report(l, dpy, root, Window(*it), true);
        return;
    }
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &root_return, &parent, &children, &count)) return;
    // Children come bottom to top.
    for (unsigned i = count; i-- > 0;) report(l, dpy, root, children[i], false);
    if (children) XFree(children);
}

struct PointerQuery {
    int x = 0, y = 0;
    bool ok = false;
};

// q.x and q.y are root-window pixels; ok is false when the pointer is on another screen.
void query_pointer(void* context, ::Display* dpy, unsigned long root) {
    auto& q = *static_cast<PointerQuery*>(context);
    Window r = 0, c = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    q.ok = XQueryPointer(dpy, Window(root), &r, &c, &q.x, &q.y, &wx, &wy, &mask) != 0;
}

}  // namespace
}  // namespace quilmark::capture_bridge

// A null callback answers 0, just like an unreachable server.
extern "C" int32_t quilmark_window_list(quilmark_window_fn fn, void* context) {
    if (!fn) return 0;
    quilmark::capture_bridge::Listing listing{fn, context};
    return quilmark::capture_bridge::with_connection(quilmark::capture_bridge::list_windows, &listing) ? 1 : 0;
}

// Null outputs answer 0. Pixels become points rounded down: 301 at scale 2 gives 150.
extern "C" int32_t quilmark_pointer_location(int32_t* x, int32_t* y) {
    if (!x || !y) return 0;
    quilmark::capture_bridge::PointerQuery q;
    if (!quilmark::capture_bridge::with_connection(quilmark::capture_bridge::query_pointer, &q) || !q.ok) return 0;
    const int scale = quilmark::capture_bridge::desktop_scale(std::getenv("GDK_SCALE"));
    *x = int32_t(std::floor(double(q.x) / scale));
    *y = int32_t(std::floor(double(q.y) / scale));
    return 1;
}

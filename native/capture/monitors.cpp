// The monitors and the work areas: the display list, each display's description and visible frame.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge_geometry.hpp"
#include "connection.hpp"
#include "monitors.hpp"
#include "quilmark_capture.h"

namespace quilmark::capture_bridge {

namespace {

// `only_if_exists` makes an unknown property name yield an empty list. The length is in 32-bit
// units, so at most 4096 values are read. Xlib hands format-32 data back as `long`s, hence the
// cast. A wrong type or format also gives an empty list.
std::vector<long> read_cardinals(const Connection& c, const char* name) {
    std::vector<long> out;
    Atom atom = XInternAtom(c.dpy, name, True);
    if (atom == None) return out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.dpy, c.root, atom, 0, 4096, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_CARDINAL && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

// The length 128 is in 32-bit units, so up to 512 bytes of EDID come back; `edid_model` gives 0
// when they are too short or lack the header.
uint32_t output_model(const Connection& c, RROutput output) {
    Atom edid = XInternAtom(c.dpy, "EDID", True);
    if (edid == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    uint32_t model = 0;
    if (XRRGetOutputProperty(c.dpy, output, edid, 0, 128, False, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
        data && format == 8)
        model = edid_model(data, count);
    if (data) XFree(data);
    return model;
}

// Empty when the server lacks RandR 1.5. Only active monitors are listed, in the server's order.
std::vector<RawMonitor> read_monitors(const Connection& c, bool with_models) {
    std::vector<RawMonitor> out;
    if (!c.randr_monitors) return out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(c.dpy, c.root, True, &count);
    if (!monitors) return out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        RawMonitor r;
        r.id = uint32_t(m.name);
        r.pixels = {m.x, m.y, m.width, m.height};
        r.primary = m.primary;
        if (with_models)
            for (int k = 0; k < m.noutput && r.model == 0; ++k) r.model = output_model(c, m.outputs[k]);
        out.push_back(r);
    }
    XRRFreeMonitors(monitors);
    return out;
}

}  // namespace

// The scale is read from GDK_SCALE on every call, so a changed environment takes effect at once.
std::vector<DisplayGeom> current_displays(const Connection& c, bool with_models) {
    return displays_from_monitors(read_monitors(c, with_models), desktop_scale(std::getenv("GDK_SCALE")));
}

namespace {
// The display whose bounds equal the rectangle and its visible frame.
bool lookup_visible(const PointRect& r, DisplayGeom* display, PointRect* visible) {
    // The lock is held across the monitor list and every property read, so they all come from one
    // connection state.
    try {
        std::lock_guard lock(g_lock);
        if (!ensure_open()) return false;
        Connection& c = g_conn;
        auto displays = current_displays(c, false);
        auto index = display_with_bounds(displays, r);
        if (!index) return false;
        const int scale = desktop_scale(std::getenv("GDK_SCALE"));

        // Without `_NET_CURRENT_DESKTOP`, or with a negative value, desktop 0 is used.
        long desktop = 0;
        auto current = read_cardinals(c, "_NET_CURRENT_DESKTOP");
        if (!current.empty() && current[0] >= 0) desktop = current[0];
        const std::string gtk_name = "_GTK_WORKAREAS_D" + std::to_string(desktop);
        std::vector<int64_t> gtk;
        for (long v : read_cardinals(c, gtk_name.c_str())) gtk.push_back(v);
        std::optional<PixelRect> net;
        auto work = read_cardinals(c, "_NET_WORKAREA");
        // When the current desktop's quadruple lies past the list, the first desktop's is used:
        // desktop 2 with 8 values gives at = 8, 8 + 4 > 8, so at = 0.
        size_t at = size_t(desktop) * 4;
        if (at + 4 > work.size()) at = 0;
        if (work.size() >= at + 4) net = PixelRect{work[at], work[at + 1], work[at + 2], work[at + 3]};
        // Errors only raise the broken flag instead of failing the calls, so the results are
        // checked for it before use.
        if (g_broken.load()) return false;

        *display = displays[*index];
        *visible = visible_frame(*display, gtk, net, scale);
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace
}  // namespace quilmark::capture_bridge

using namespace quilmark::capture_bridge;

// Writes x, y, width, height in points into `out[0..3]` and returns 1; returns 0 when no display
// has exactly these bounds.
extern "C" int32_t quilmark_visible_frame(double x, double y, double width, double height, double* out) {
    if (!out) return 0;
    DisplayGeom display;
    PointRect visible;
    if (!lookup_visible({x, y, width, height}, &display, &visible)) return 0;
    out[0] = visible.x;
    out[1] = visible.y;
    out[2] = visible.width;
    out[3] = visible.height;
    return 1;
}

// -1 marks failure, since a real inset is never negative.
extern "C" double quilmark_scroll_top_inset(double x, double y, double width, double height) {
    DisplayGeom display;
    PointRect visible;
    if (!lookup_visible({x, y, width, height}, &display, &visible)) return -1.0;
    return top_inset(display, visible);
}

// Returns 1 on bad arguments or no connection, 2 when RandR 1.5 is missing, and 0 otherwise. Ids
// beyond `max_count` are dropped without notice, and `max_count` 0 with null `ids` yields a count
// of 0.
extern "C" int32_t quilmark_active_displays(uint32_t* ids, uint32_t max_count, uint32_t* out_count) {
    if (out_count) *out_count = 0;
    if (!out_count || (!ids && max_count > 0)) return 1;
    try {
        std::lock_guard lock(g_lock);
        if (!ensure_open()) return 1;
        if (!g_conn.randr_monitors) return 2;
        auto monitors = read_monitors(g_conn, false);
        if (g_broken.load()) return 1;
        uint32_t n = 0;
        for (const auto& m : monitors) {
            if (n == max_count) break;
            ids[n++] = m.id;
        }
        *out_count = n;
        return 0;
    } catch (...) {
        return 1;
    }
}

// Reads the models from EDID, unlike the other lookups. Returns 0 when no active display has this
// id.
extern "C" int32_t quilmark_display_describe(uint32_t id, quilmark_display* out) {
    if (!out) return 0;
    try {
        std::lock_guard lock(g_lock);
        if (!ensure_open()) return 0;
        for (const auto& d : current_displays(g_conn, true)) {
            if (d.id != id) continue;
            out->x = d.bounds.x;
            out->y = d.bounds.y;
            out->width = d.bounds.width;
            out->height = d.bounds.height;
            out->pixel_width = uint32_t(d.pixels.width);
            out->pixel_height = uint32_t(d.pixels.height);
            out->model = d.model;
            out->is_primary = d.primary ? 1 : 0;
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

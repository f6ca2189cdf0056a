// One region capture: the layout asked for with the pixels, the plain image read when shared memory fails.
#include "region_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bridge_geometry.hpp"
#include "buffer_cache.hpp"
#include "connection.hpp"
#include "monitors.hpp"
#include "pixel_sink.hpp"
#include "shm_grab.hpp"

namespace quilmark::capture_bridge {

namespace {

// Any image format the server may answer, pixel by pixel.
void convert_generic(XImage* img, uint8_t* out) {
    const auto channel = [](unsigned long mask, unsigned long v) -> uint8_t {
        if (!mask) return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return uint8_t(((v & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            uint8_t* o = out + (size_t(y) * img->width + x) * 4;
            o[0] = channel(img->red_mask, p);
            o[1] = channel(img->green_mask, p);
            o[2] = channel(img->blue_mask, p);
            o[3] = 255;
        }
}

void convert_image(XImage* img, uint8_t* out) {
    if (img->bits_per_pixel != 32 || img->format != ZPixmap) {
        convert_generic(img, out);
        return;
    }
    const size_t w = size_t(img->width);
    for (int y = 0; y < img->height; ++y)
        convert_pixels32(reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * img->bytes_per_line,
                         out + size_t(y) * w * 4, w, uint32_t(img->red_mask), uint32_t(img->green_mask),
                         uint32_t(img->blue_mask), img->byte_order == MSBFirst);
}

// Reads the pixels of `src` with one plain image request.
bool read_pixels_plain(Connection& c, const PixelRect& src, uint8_t* out, const Sink& sink) {
    XImage* img = XGetImage(c.dpy, c.root, int(src.x), int(src.y), unsigned(src.width), unsigned(src.height),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    bool ok = !g_broken.load();
    if (ok) {
        const GatedWrite write(sink.gate);
        ok = write.open;
        if (ok) {
            convert_image(img, out);
            sink.written(out, size_t(src.width) * size_t(src.height));
        }
    }
    XDestroyImage(img);
    return ok;
}

// Reads the pixels of `src` (screen pixels) into `out` (w × h × 4 bytes).
bool read_pixels(Connection& c, const PixelRect& src, uint8_t* out, const Sink& sink) {
    if (c.shm) {
        if (read_pixels_shm(c, src, out, sink)) return true;
        if (g_broken.load()) return false;
        // The shared-memory read failed; the plain request answers the same or fails.
    }
    return read_pixels_plain(c, src, out, sink);
}

// The pixels lie on the screen (a monitor may be declared beyond it; such
// pixels cannot be read).
bool on_screen(const PixelRect& s, unsigned width, unsigned height) {
    return width > 0 && height > 0 && s.x >= 0 && s.y >= 0 && s.x + s.width <= int64_t(width) &&
           s.y + s.height <= int64_t(height);
}

// The monitor list and the screen size, as answered on the XCB connection.
std::optional<Connection::Layout> read_layout(Connection& c, xcb_randr_get_monitors_cookie_t monitors,
                                              xcb_get_geometry_cookie_t geometry, int scale) {
    xcb_randr_get_monitors_reply_t* m = xcb_randr_get_monitors_reply(c.xcb, monitors, nullptr);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c.xcb, geometry, nullptr);
    std::optional<Connection::Layout> out;
    if (m && g) {
        Connection::Layout layout;
        layout.scale = scale;
        layout.width = g->width;
        layout.height = g->height;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m); it.rem; xcb_randr_monitor_info_next(&it)) {
            RawMonitor r;
            r.id = uint32_t(it.data->name);
            r.pixels = {it.data->x, it.data->y, it.data->width, it.data->height};
            r.primary = it.data->primary != 0;
            layout.monitors.push_back(r);
        }
        out = std::move(layout);
    }
    std::free(m);
    std::free(g);
    return out;
}

// Storage for `s`: the caller's when it gave a way to ask for it, else ours.
uint8_t* take_storage(const Sink& sink, const PixelRect& s, size_t len) {
    if (!sink.caller) return buffers().take(len);
    const GatedWrite ask(sink.gate);
    if (!ask.open) return nullptr;
    return sink.caller->storage(sink.caller->context, uint32_t(s.width), uint32_t(s.height), intptr_t(len));
}

}  // namespace

void release_storage(const Sink& sink, uint8_t* pixels) {
    if (!sink.caller) buffers().give_back(pixels);
}

namespace {

Capture status_only(int32_t status) {
    Capture out;
    out.status = status;
    return out;
}

// Reads the planned pixels into a buffer of ours; `early` holds requests
// already sent for them.
Capture read_capture(Connection& c, const PixelRect& s, std::optional<StripRequests> early, const Sink& sink) {
    Capture out;
    const size_t len = size_t(s.width) * size_t(s.height) * 4;
    uint8_t* buffer = take_storage(sink, s, len);
    if (!buffer) {
        if (early) drop_strips(c, *early);
        return out;
    }
    bool ok = false;
    if (early) {
        ok = receive_strips(c, *early, buffer, sink);
        if (!ok && !g_broken.load()) ok = read_pixels_plain(c, s, buffer, sink);
    } else {
        ok = read_pixels(c, s, buffer, sink);
    }
    if (!ok) {
        release_storage(sink, buffer);
        return out;
    }
    out.status = QUILMARK_CAPTURE_OK;
    out.pixels = buffer;
    out.len = len;
    out.width = uint32_t(s.width);
    out.height = uint32_t(s.height);
    return out;
}

// The capture with the monitor list and screen size asked on the Xlib connection.
Capture capture_xlib(Connection& c, const PointRect& r, const Sink& sink) {
    const CapturePlan plan = plan_capture(current_displays(c, false), r);
    if (plan.status == PlanStatus::NoDisplay) return status_only(QUILMARK_CAPTURE_NO_DISPLAY);
    if (plan.status == PlanStatus::Invalid) return status_only(QUILMARK_CAPTURE_INVALID);
    Window root_return;
    int gx, gy;
    unsigned gw = 0, gh = 0, border, depth;
    if (!XGetGeometry(c.dpy, c.root, &root_return, &gx, &gy, &gw, &gh, &border, &depth) || g_broken.load())
        return Capture{};
    if (!on_screen(plan.source, gw, gh)) return Capture{};
    return read_capture(c, plan.source, std::nullopt, sink);
}

// The capture when the monitor list can be asked on the XCB connection. The
// displays rarely change between captures: the pixels are asked for together
// with the monitor list, as the last layout places them, and used once the
// server's answer shows the same layout; otherwise they are dropped and asked
// for again.
Capture capture_xcb(Connection& c, const PointRect& r, const Sink& sink) {
    const int scale = desktop_scale(std::getenv("GDK_SCALE"));
    const auto monitors = xcb_randr_get_monitors(c.xcb, xcb_window_t(c.root), 1);
    const auto geometry = xcb_get_geometry(c.xcb, xcb_drawable_t(c.root));
    const std::optional<Connection::Layout> guess = c.last_layout;
    std::optional<StripRequests> early;
    if (guess && guess->scale == scale) {
        const CapturePlan plan = plan_capture(displays_from_monitors(guess->monitors, scale), r);
        if (plan.status == PlanStatus::Ok && on_screen(plan.source, guess->width, guess->height))
            early = request_strips(c, plan.source);
        // Shared memory turned out unusable: the connection is gone, with what was asked on it.
        if (!c.xcb) return capture_xlib(c, r, sink);
    }
    xcb_flush(c.xcb);
    const std::optional<Connection::Layout> now = read_layout(c, monitors, geometry, scale);
    if (!now) {
        if (early) drop_strips(c, *early);
        if (xcb_connection_has_error(c.xcb)) close_shm_connection(c);
        return Capture{};
    }
    c.last_layout = *now;
    if (early && !(guess == now)) {
        drop_strips(c, *early);
        early.reset();
    }
    const CapturePlan plan = plan_capture(displays_from_monitors(now->monitors, scale), r);
    if (plan.status == PlanStatus::NoDisplay) return status_only(QUILMARK_CAPTURE_NO_DISPLAY);
    if (plan.status == PlanStatus::Invalid) return status_only(QUILMARK_CAPTURE_INVALID);
    if (!on_screen(plan.source, now->width, now->height)) return Capture{};
    return read_capture(c, plan.source, std::move(early), sink);
}

}  // namespace

Capture capture_locked(const PointRect& r, const Sink& sink) {
    std::lock_guard lock(g_lock);
    if (!ensure_open()) return Capture{};
    Connection& c = g_conn;
    if (c.xcb && c.xcb_monitors) return capture_xcb(c, r, sink);
    return capture_xlib(c, r, sink);
}

}  // namespace quilmark::capture_bridge

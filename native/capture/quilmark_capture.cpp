// The capture bridge on X11: its own Xlib connection (and an XCB one for
// shared-memory reads), used under one lock.
#include "quilmark_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <tbb/task_group.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge_geometry.hpp"
#include "bridge_internal.hpp"

namespace quilmark::capture_bridge {

namespace {
std::atomic<bool> g_main_recorded{false};
pthread_t g_main_thread;
}  // namespace

bool on_main_thread() {
    if (g_main_recorded.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_main_thread)) return true;
    return g_main_context_is_owner(g_main_context_default());
}

namespace {

constexpr auto kCaptureTimeout = std::chrono::seconds(10);

// ---- the connection ----------------------------------------------------------

struct Connection {
    ::Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool randr_monitors = false;
    // Pixels are read over a second connection (XCB) through a shared segment,
    // so that the requests for all strips of a picture can be in flight at once.
    xcb_connection_t* xcb = nullptr;
    bool shm = false;      // MIT-SHM can be tried on `xcb`
    xcb_shm_seg_t shm_seg = 0;
    uint8_t* shm_addr = nullptr;
    size_t segment_size = 0;
    bool xcb_monitors = false;  // the monitor list can be asked on `xcb` (RandR 1.5)
    // The monitors, screen size and desktop scale the last capture found.
    struct Layout {
        std::vector<RawMonitor> monitors;
        unsigned width = 0, height = 0;
        int scale = 1;
        bool operator==(const Layout&) const = default;
    };
    std::optional<Layout> last_layout;
    // The root window's image format: 32-bit pixels with these masks and byte order.
    bool direct_format = false;
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    bool msb_first = false;
};

std::mutex g_lock;  // guards g_conn and every request on its display
Connection g_conn;
std::atomic<::Display*> g_our_display{nullptr};
std::atomic<bool> g_broken{false};
std::atomic<int> g_last_error{0};
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

// Errors on our connection are recorded, others go to whoever handled them
// before (the toolkit's handler, when it was installed first).
int error_handler(::Display* dpy, XErrorEvent* event) {
    if (dpy == g_our_display.load()) {
        g_last_error.store(event->error_code);
        return 0;
    }
    return g_previous_handler ? g_previous_handler(dpy, event) : 0;
}

// The server went away: the connection is dropped instead of ending the process.
void io_exit_handler(::Display*, void*) { g_broken.store(true); }

void release_segment(Connection& c) {
    if (c.segment_size == 0) return;
    if (c.xcb && !xcb_connection_has_error(c.xcb)) {
        xcb_shm_detach(c.xcb, c.shm_seg);
        xcb_flush(c.xcb);
    }
    shmdt(c.shm_addr);
    c.shm_addr = nullptr;
    c.shm_seg = 0;
    c.segment_size = 0;
}

void close_shm_connection(Connection& c) {
    release_segment(c);
    if (c.xcb) xcb_disconnect(c.xcb);  // safe on a connection in error
    c.xcb = nullptr;
    c.shm = false;
    c.xcb_monitors = false;
    c.last_layout.reset();
}

// The second connection, to the same server, when it offers MIT-SHM.
void open_shm_connection(Connection& c) {
    xcb_connection_t* conn = xcb_connect(DisplayString(c.dpy), nullptr);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_shm_id);
    if (!ext || !ext->present) {
        xcb_disconnect(conn);
        return;
    }
    c.xcb = conn;
    c.shm = true;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    if (randr && randr->present) {
        xcb_randr_query_version_reply_t* v =
            xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr);
        c.xcb_monitors = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
        std::free(v);
    }
}

// Opens the connection on first use, and again after the server went away.
// Called with g_lock held.
bool ensure_open() {
    if (g_conn.dpy && !g_broken.load()) return true;
    if (g_conn.dpy) {
        // A connection that saw an I/O error cannot be used or closed safely.
        close_shm_connection(g_conn);
        g_conn = Connection{};
        g_our_display.store(nullptr);
        g_broken.store(false);
    }
    ::Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(error_handler); });
    XSetIOErrorExitHandler(dpy, io_exit_handler, nullptr);
    g_our_display.store(dpy);

    Connection c;
    c.dpy = dpy;
    c.root = DefaultRootWindow(dpy);
    c.visual = DefaultVisual(dpy, DefaultScreen(dpy));
    c.depth = DefaultDepth(dpy, DefaultScreen(dpy));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor))
        c.randr_monitors = major > 1 || (major == 1 && minor >= 5);
    int formats = 0;
    if (XPixmapFormatValues* list = XListPixmapFormats(dpy, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (list[i].depth == c.depth)
                c.direct_format = list[i].bits_per_pixel == 32 && list[i].scanline_pad % 32 == 0;
        XFree(list);
    }
    c.red_mask = uint32_t(c.visual->red_mask);
    c.green_mask = uint32_t(c.visual->green_mask);
    c.blue_mask = uint32_t(c.visual->blue_mask);
    c.msb_first = ImageByteOrder(dpy) == MSBFirst;
    if (c.direct_format) open_shm_connection(c);
    g_conn = c;
    return true;
}

// Makes sure the shared segment holds `size` bytes; false when shared memory
// cannot be used (then it stays off for this connection).
bool ensure_segment(Connection& c, size_t size) {
    if (!c.shm) return false;
    if (c.segment_size >= size) return true;
    release_segment(c);
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c.xcb);
    xcb_generic_error_t* error = xcb_request_check(c.xcb, xcb_shm_attach_checked(c.xcb, seg, uint32_t(id), 0));
    // Removed now, the segment lives until both sides detach (or exit).
    shmctl(id, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(c.xcb)) {
        std::free(error);
        shmdt(addr);
        close_shm_connection(c);  // a remote server, for example: plain images from now on
        return false;
    }
    c.shm_seg = seg;
    c.shm_addr = static_cast<uint8_t*>(addr);
    c.segment_size = size;
    return true;
}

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

std::vector<DisplayGeom> current_displays(const Connection& c, bool with_models) {
    return displays_from_monitors(read_monitors(c, with_models), desktop_scale(std::getenv("GDK_SCALE")));
}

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

// Bytes per shared-memory request. All requests of a picture are sent at once;
// as soon as the server has answered one strip, it is converted while the
// server copies the next. Strips are not much smaller, because every request
// costs the server a little; the last ones are, because what arrives last is
// converted after the server is done.
constexpr size_t kStripBytes = size_t(4) << 20;
// Rows converted at a time by one thread.
constexpr unsigned kPieceRows = 32;

// The rows of each strip, top to bottom: full strips, then a half and a
// quarter of one at the end.
std::vector<unsigned> strip_plan(unsigned height, unsigned strip_rows) {
    std::vector<unsigned> from_bottom;
    unsigned left = height;
    for (unsigned divisor : {4u, 2u}) {
        const unsigned rows = std::min(left, std::max(strip_rows / divisor, 1u));
        if (rows == 0) break;
        from_bottom.push_back(rows);
        left -= rows;
    }
    while (left > 0) {
        const unsigned rows = std::min(left, strip_rows);
        from_bottom.push_back(rows);
        left -= rows;
    }
    return {from_bottom.rbegin(), from_bottom.rend()};
}

// Writes into storage of the caller's happen only while the caller still waits
// for them: once it gave up, no writer starts, and it returns only after the
// running ones ended.
class WriteGate {
public:
    bool enter() {
        std::lock_guard lock(m_);
        if (closed_) return false;
        ++writers_;
        return true;
    }
    void leave() {
        std::lock_guard lock(m_);
        if (--writers_ == 0) cv_.notify_all();
    }
    // No writer starts after this; returns once the running ones ended.
    void close() {
        std::unique_lock lock(m_);
        closed_ = true;
        cv_.wait(lock, [this] { return writers_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
    unsigned writers_ = 0;
};

// Where a picture's pixels go: a buffer of ours, or the caller's storage
// (asked for once the pixel size is known, written through the gate).
struct Sink {
    const quilmark_capture_sink* caller = nullptr;  // none: a buffer of ours
    WriteGate* gate = nullptr;

    // Tells the caller that `count` pixels at `pixels` are in place.
    void written(uint8_t* pixels, size_t count) const {
        if (caller && caller->written) caller->written(caller->context, pixels, intptr_t(count));
    }
};

// One write through the sink's gate, when there is one.
struct GatedWrite {
    WriteGate* gate;
    bool open;
    explicit GatedWrite(WriteGate* g) : gate(g), open(!g || g->enter()) {}
    ~GatedWrite() {
        if (gate && open) gate->leave();
    }
};

// Rows of the picture that have arrived and that are taken by a converter;
// the reading thread and helper tasks take pieces from the top.
struct Pieces {
    std::atomic<unsigned> ready{0};
    std::atomic<unsigned> taken{0};
    const uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    size_t stride = 0;
    unsigned width = 0;
    uint32_t red = 0, green = 0, blue = 0;
    bool msb_first = false;
    const Sink* sink = nullptr;
    std::atomic<bool> refused{false};  // the gate closed: nothing more is written

    // Converts one piece if one has arrived and is not taken; false when none is.
    bool convert_one() {
        if (refused.load(std::memory_order_relaxed)) return false;
        unsigned at = taken.load(std::memory_order_relaxed);
        for (;;) {
            const unsigned r = ready.load(std::memory_order_acquire);
            if (at >= r) return false;
            const unsigned n = std::min(kPieceRows, r - at);
            if (taken.compare_exchange_weak(at, at + n, std::memory_order_relaxed)) {
                const GatedWrite write(sink->gate);
                if (!write.open) {
                    refused.store(true, std::memory_order_relaxed);
                    return false;
                }
                convert_pixels32(from + size_t(at) * stride, to + size_t(at) * stride, size_t(n) * width, red, green,
                                 blue, msb_first);
                sink->written(to + size_t(at) * stride, size_t(n) * width);
                return true;
            }
        }
    }
};

// The requests for the strips of one picture, sent and not yet answered.
struct StripRequests {
    PixelRect src;
    std::vector<unsigned> strips;
    std::vector<xcb_shm_get_image_cookie_t> cookies;
};

// Asks the server for every strip of `src` at once (not flushed); none when
// shared memory cannot be used.
std::optional<StripRequests> request_strips(Connection& c, const PixelRect& src) {
    if (!c.shm || !c.direct_format) return std::nullopt;
    const unsigned w = unsigned(src.width), h = unsigned(src.height);
    const size_t stride = size_t(w) * 4;
    if (!ensure_segment(c, stride * h)) return std::nullopt;
    StripRequests r;
    r.src = src;
    r.strips = strip_plan(h, unsigned(std::max<size_t>(kStripBytes / stride, 1)));
    r.cookies.reserve(r.strips.size());
    for (unsigned k = 0, y0 = 0; k < r.strips.size(); y0 += r.strips[k], ++k) {
        // The server writes each strip at its own offset: the segment holds the whole picture.
        r.cookies.push_back(xcb_shm_get_image(c.xcb, xcb_drawable_t(c.root), int16_t(src.x), int16_t(src.y + y0),
                                              uint16_t(w), uint16_t(r.strips[k]), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                              c.shm_seg, uint32_t(size_t(y0) * stride)));
    }
    return r;
}

// Forgets the answers to requests no longer wanted. The server still carries
// them out, before anything asked later.
void drop_strips(Connection& c, const StripRequests& r) {
    for (const auto& cookie : r.cookies) xcb_discard_reply(c.xcb, cookie.sequence);
}

// Takes the answers, converting every strip into `out` as it arrives; false
// when any request failed (then nothing is known about `out`).
bool receive_strips(Connection& c, const StripRequests& r, uint8_t* out, const Sink& sink) {
    xcb_flush(c.xcb);
    const unsigned w = unsigned(r.src.width);
    const size_t stride = size_t(w) * 4;
    Pieces pieces;
    pieces.from = c.shm_addr;
    pieces.to = out;
    pieces.stride = stride;
    pieces.width = w;
    pieces.red = c.red_mask;
    pieces.green = c.green_mask;
    pieces.blue = c.blue_mask;
    pieces.msb_first = c.msb_first;
    pieces.sink = &sink;
    const unsigned helpers_at_most = std::max(std::thread::hardware_concurrency(), 2u) - 1;
    tbb::task_group helpers;
    bool ok = true;
    for (unsigned k = 0, y0 = 0; k < r.strips.size(); y0 += r.strips[k], ++k) {
        if (!ok) {
            xcb_discard_reply(c.xcb, r.cookies[k].sequence);
            continue;
        }
        // While strip k is on its way, this thread converts what has arrived.
        xcb_shm_get_image_reply_t* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        for (;;) {
            if (xcb_poll_for_reply(c.xcb, r.cookies[k].sequence, reinterpret_cast<void**>(&reply), &error)) break;
            if (!pieces.convert_one()) {
                reply = xcb_shm_get_image_reply(c.xcb, r.cookies[k], &error);
                break;
            }
        }
        ok = reply && !error && reply->size == r.strips[k] * stride;
        std::free(reply);
        std::free(error);
        if (!ok) continue;
        pieces.ready.store(y0 + r.strips[k], std::memory_order_release);
        // Other cores help with the new rows.
        const unsigned n = std::min((r.strips[k] + kPieceRows - 1) / kPieceRows, helpers_at_most);
        for (unsigned i = 0; i < n; ++i)
            helpers.run([&pieces] {
                while (pieces.convert_one()) {
                }
            });
    }
    while (pieces.convert_one()) {
    }
    helpers.wait();
    if (xcb_connection_has_error(c.xcb)) close_shm_connection(c);
    return ok && !pieces.refused.load();
}

// Reads `src` through the shared segment; false when any request failed.
bool read_pixels_shm(Connection& c, const PixelRect& src, uint8_t* out, const Sink& sink) {
    const std::optional<StripRequests> r = request_strips(c, src);
    return r && receive_strips(c, *r, out, sink);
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

// ---- the returned buffers ----------------------------------------------------

// Buffers handed to callers are remembered with their size; the ones given
// back through quilmark_capture_free are kept (at most two, for a few seconds)
// and handed out again, so that a capture writes into memory that is already
// mapped instead of faulting in tens of megabytes afresh each time.
class BufferCache {
public:
    static constexpr size_t kMinKept = size_t(1) << 20;  // smaller ones go straight back to malloc
    static constexpr size_t kMaxKept = 2;
    static constexpr auto kIdle = std::chrono::seconds(5);

    // A buffer of at least `len` bytes, or null when there is no memory.
    uint8_t* take(size_t len) {
        if (len == 0) return nullptr;
        try {
            std::lock_guard lock(m_);
            // The smallest kept buffer that fits without wasting more than its size.
            auto best = spare_.end();
            for (auto it = spare_.begin(); it != spare_.end(); ++it)
                if (it->size >= len && it->size / 2 <= len && (best == spare_.end() || it->size < best->size))
                    best = it;
            uint8_t* p = nullptr;
            size_t size = len;
            if (best != spare_.end()) {
                p = best->pixels;
                size = best->size;
                spare_.erase(best);
            } else {
                p = static_cast<uint8_t*>(std::malloc(len));
                if (!p) return nullptr;
            }
            try {
                out_.insert_or_assign(p, size);
            } catch (...) {
                std::free(p);
                return nullptr;
            }
            return p;
        } catch (...) {
            return nullptr;
        }
    }

    // Takes a buffer back; true when it was kept for reuse.
    bool give_back(void* pixels) {
        if (!pixels) return false;
        std::unique_lock lock(m_);
        auto it = out_.find(static_cast<uint8_t*>(pixels));
        if (it == out_.end()) {
            lock.unlock();
            std::free(pixels);  // not handed out by take (never expected): plain free
            return false;
        }
        const Spare back{it->first, it->second, Clock::now()};
        out_.erase(it);
        if (back.size < kMinKept) {
            std::free(back.pixels);
            return false;
        }
        try {
            spare_.push_back(back);
        } catch (...) {
            std::free(back.pixels);
            return false;
        }
        // Beyond the bound, the least recently returned one goes.
        while (spare_.size() > kMaxKept) {
            std::free(spare_.front().pixels);
            spare_.erase(spare_.begin());
        }
        return true;
    }

    // When the oldest kept buffer is due to be released; none when none is kept.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() {
        std::lock_guard lock(m_);
        std::optional<Clock::time_point> at;
        for (const Spare& s : spare_)
            if (!at || s.returned + kIdle < *at) at = s.returned + kIdle;
        return at;
    }

    // Frees the buffers kept longer than kIdle.
    void release_idle() {
        std::lock_guard lock(m_);
        const auto now = Clock::now();
        std::erase_if(spare_, [&](const Spare& s) {
            if (now - s.returned < kIdle) return false;
            std::free(s.pixels);
            return true;
        });
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Spare {
        uint8_t* pixels;
        size_t size;
        Clock::time_point returned;
    };
    std::mutex m_;
    std::unordered_map<uint8_t*, size_t> out_;  // handed out, with their sizes
    std::vector<Spare> spare_;                  // given back, oldest first
};

BufferCache& buffers() {
    static BufferCache* cache = new BufferCache();  // never destroyed: buffers may come back at exit
    return *cache;
}

struct Capture {
    int32_t status = QUILMARK_CAPTURE_FAILED;
    uint8_t* pixels = nullptr;  // ours, unless written into the caller's storage
    size_t len = 0;
    uint32_t width = 0, height = 0;
};

// Storage for `s`: the caller's when it gave a way to ask for it, else ours.
uint8_t* take_storage(const Sink& sink, const PixelRect& s, size_t len) {
    if (!sink.caller) return buffers().take(len);
    const GatedWrite ask(sink.gate);
    if (!ask.open) return nullptr;
    return sink.caller->storage(sink.caller->context, uint32_t(s.width), uint32_t(s.height), intptr_t(len));
}

void release_storage(const Sink& sink, uint8_t* pixels) {
    if (!sink.caller) buffers().give_back(pixels);
}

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

Capture capture_locked(const PointRect& r, const Sink& sink) {
    std::lock_guard lock(g_lock);
    if (!ensure_open()) return Capture{};
    Connection& c = g_conn;
    if (c.xcb && c.xcb_monitors) return capture_xcb(c, r, sink);
    return capture_xlib(c, r, sink);
}

// One capture in flight: the worker delivers into it unless the caller gave up.
struct Request {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;      // the worker delivered
    bool abandoned = false; // the caller timed out; the worker frees what it made
    Capture result;
    PointRect rect;
    std::optional<quilmark_capture_sink> sink;  // the caller's storage, when it gave one
    WriteGate gate;                              // closed when the caller gave up
};

// The one thread that talks to the server for region captures. It lives as
// long as the process, so the memory it hands out comes back to the same
// allocator arena and is reused instead of being faulted in afresh each time.
class CaptureWorker {
public:
    static CaptureWorker& get() {
        static CaptureWorker* worker = new CaptureWorker();  // never destroyed: detached thread
        return *worker;
    }
    void submit(std::shared_ptr<Request> request) {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(request));
        cv_.notify_one();
    }
    // A buffer came back: the worker looks again when to release kept ones.
    void poke() {
        std::lock_guard lock(m_);
        cv_.notify_one();
    }

private:
    CaptureWorker() { std::thread([this] { run(); }).detach(); }
    void run() {
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(m_);
                while (queue_.empty()) {
                    // Between captures the worker also releases buffers kept too long.
                    if (auto at = buffers().next_expiry()) {
                        if (cv_.wait_until(lock, *at) == std::cv_status::timeout) {
                            lock.unlock();
                            buffers().release_idle();
                            lock.lock();
                        }
                    } else {
                        cv_.wait(lock);
                    }
                }
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            {
                std::lock_guard lock(request->m);
                if (request->abandoned) continue;
            }
            const Sink sink = request->sink ? Sink{&*request->sink, &request->gate} : Sink{};
            Capture result;
            try {
                result = capture_locked(request->rect, sink);
            } catch (...) {
                result = Capture{};
            }
            std::lock_guard lock(request->m);
            if (request->abandoned) {
                if (result.status == QUILMARK_CAPTURE_OK) release_storage(sink, result.pixels);
                continue;
            }
            request->result = result;
            request->done = true;
            request->cv.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Request>> queue_;
};

}  // namespace
}  // namespace quilmark::capture_bridge

using namespace quilmark::capture_bridge;

namespace quilmark::capture_bridge {
namespace {

int32_t capture(double x, double y, double width, double height, const quilmark_capture_sink* sink,
                uint8_t** out_pixels, intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    if (!out_pixels || !out_len || !out_width || !out_height) return QUILMARK_CAPTURE_INVALID;
    *out_pixels = nullptr;
    *out_len = 0;
    *out_width = 0;
    *out_height = 0;
    if (on_main_thread()) return QUILMARK_CAPTURE_MAIN_THREAD;
    const PointRect r{x, y, width, height};
    if (!valid_request(r)) return QUILMARK_CAPTURE_INVALID;

    try {
        auto request = std::make_shared<Request>();
        request->rect = r;
        if (sink) request->sink = *sink;
        CaptureWorker::get().submit(request);

        std::unique_lock lock(request->m);
        if (!request->cv.wait_for(lock, kCaptureTimeout, [&] { return request->done; })) {
            request->abandoned = true;
            lock.unlock();
            // Nothing is written into the caller's storage once this returns.
            request->gate.close();
            return QUILMARK_CAPTURE_TIMEOUT;
        }
        const Capture& c = request->result;
        if (c.status != QUILMARK_CAPTURE_OK) return c.status;
        *out_pixels = c.pixels;
        *out_len = intptr_t(c.len);
        *out_width = c.width;
        *out_height = c.height;
        return QUILMARK_CAPTURE_OK;
    } catch (...) {
        return QUILMARK_CAPTURE_FAILED;  // no worker thread or no memory for the request
    }
}

}  // namespace
}  // namespace quilmark::capture_bridge

extern "C" int32_t quilmark_capture_rgba(double x, double y, double width, double height, uint8_t** out_pixels,
                                         intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    return capture(x, y, width, height, nullptr, out_pixels, out_len, out_width, out_height);
}

extern "C" int32_t quilmark_capture_rgba_into(double x, double y, double width, double height,
                                              const quilmark_capture_sink* sink, uint8_t** out_pixels,
                                              intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
    if (!sink || !sink->storage) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_len) *out_len = 0;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return QUILMARK_CAPTURE_INVALID;
    }
    return capture(x, y, width, height, sink, out_pixels, out_len, out_width, out_height);
}

extern "C" void quilmark_capture_free(void* pixels) {
    if (buffers().give_back(pixels)) {
        try {
            CaptureWorker::get().poke();
        } catch (...) {
            // No worker: the kept buffer is reused or released by the next capture's worker.
        }
    }
}

namespace quilmark::capture_bridge {
namespace {
// The display whose bounds equal the rectangle and its visible frame.
bool lookup_visible(const PointRect& r, DisplayGeom* display, PointRect* visible) {
    try {
        std::lock_guard lock(g_lock);
        if (!ensure_open()) return false;
        Connection& c = g_conn;
        auto displays = current_displays(c, false);
        auto index = display_with_bounds(displays, r);
        if (!index) return false;
        const int scale = desktop_scale(std::getenv("GDK_SCALE"));

        long desktop = 0;
        auto current = read_cardinals(c, "_NET_CURRENT_DESKTOP");
        if (!current.empty() && current[0] >= 0) desktop = current[0];
        const std::string gtk_name = "_GTK_WORKAREAS_D" + std::to_string(desktop);
        std::vector<int64_t> gtk;
        for (long v : read_cardinals(c, gtk_name.c_str())) gtk.push_back(v);
        std::optional<PixelRect> net;
        auto work = read_cardinals(c, "_NET_WORKAREA");
        size_t at = size_t(desktop) * 4;
        if (at + 4 > work.size()) at = 0;
        if (work.size() >= at + 4) net = PixelRect{work[at], work[at + 1], work[at + 2], work[at + 3]};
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

namespace quilmark::capture_bridge {
bool with_connection(void (*fn)(void* context, ::Display* dpy, unsigned long root), void* context) {
    try {
        std::lock_guard lock(g_lock);
        if (!ensure_open()) return false;
        fn(context, g_conn.dpy, g_conn.root);
        XSync(g_conn.dpy, False);
        return !g_broken.load();
    } catch (...) {
        return false;
    }
}
}  // namespace quilmark::capture_bridge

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

extern "C" double quilmark_scroll_top_inset(double x, double y, double width, double height) {
    DisplayGeom display;
    PointRect visible;
    if (!lookup_visible({x, y, width, height}, &display, &visible)) return -1.0;
    return top_inset(display, visible);
}

extern "C" void quilmark_capture_set_main_thread(void) {
    g_main_thread = pthread_self();
    g_main_recorded.store(true, std::memory_order_release);
}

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

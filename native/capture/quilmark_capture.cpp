// The capture bridge on X11: its own Xlib connection, used under one lock.
#include "quilmark_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <tbb/task_group.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    bool shm = false;
    XShmSegmentInfo segment{};
    size_t segment_size = 0;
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
    XShmDetach(c.dpy, &c.segment);
    XSync(c.dpy, False);
    shmdt(c.segment.shmaddr);
    c.segment = {};
    c.segment_size = 0;
}

// Opens the connection on first use, and again after the server went away.
// Called with g_lock held.
bool ensure_open() {
    if (g_conn.dpy && !g_broken.load()) return true;
    if (g_conn.dpy) {
        // A connection that saw an I/O error cannot be used or closed safely.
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
    c.shm = XShmQueryExtension(dpy);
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
    XShmSegmentInfo seg{};
    seg.shmid = id;
    seg.shmaddr = static_cast<char*>(addr);
    seg.readOnly = False;
    g_last_error.store(0);
    bool attached = XShmAttach(c.dpy, &seg);
    XSync(c.dpy, False);
    // Removed now, the segment lives until both sides detach (or exit).
    shmctl(id, IPC_RMID, nullptr);
    if (!attached || g_last_error.load() != 0 || g_broken.load()) {
        shmdt(addr);
        c.shm = false;  // a remote server, for example: plain images from now on
        return false;
    }
    c.segment = seg;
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

// Rows per shared-memory request: the server copies one strip while earlier
// strips are converted on other cores.
constexpr unsigned kStripRows = 128;

// Reads `src` through the shared segment, strip by strip; false when any
// request failed (then nothing is known about `out`).
bool read_pixels_shm(Connection& c, const PixelRect& src, uint8_t* out) {
    const unsigned w = unsigned(src.width), h = unsigned(src.height);
    XImage* whole = XShmCreateImage(c.dpy, c.visual, unsigned(c.depth), ZPixmap, nullptr, &c.segment, w, h);
    if (!whole) return false;
    const size_t bytes_per_line = size_t(whole->bytes_per_line);
    whole->data = nullptr;
    XDestroyImage(whole);
    if (!ensure_segment(c, bytes_per_line * h)) return false;

    bool ok = true;
    tbb::task_group converters;
    for (unsigned y0 = 0; y0 < h && ok; y0 += kStripRows) {
        const unsigned rows = std::min(kStripRows, h - y0);
        XImage* strip = XShmCreateImage(c.dpy, c.visual, unsigned(c.depth), ZPixmap, nullptr, &c.segment, w, rows);
        if (!strip) {
            ok = false;
            break;
        }
        // The server writes at data − shmaddr: each strip has its own place.
        strip->data = c.segment.shmaddr + size_t(y0) * bytes_per_line;
        ok = XShmGetImage(c.dpy, c.root, strip, int(src.x), int(src.y) + int(y0), AllPlanes) && !g_broken.load();
        if (!ok) {
            strip->data = nullptr;
            XDestroyImage(strip);
            break;
        }
        uint8_t* dst = out + size_t(y0) * w * 4;
        converters.run([strip, dst] {
            convert_image(strip, dst);
            strip->data = nullptr;
            XDestroyImage(strip);
        });
    }
    converters.wait();
    return ok;
}

// Reads the pixels of `src` (screen pixels) into `out` (w × h × 4 bytes).
bool read_pixels(Connection& c, const PixelRect& src, uint8_t* out) {
    if (c.shm) {
        if (read_pixels_shm(c, src, out)) return true;
        if (g_broken.load()) return false;
    }
    XImage* img = XGetImage(c.dpy, c.root, int(src.x), int(src.y), unsigned(src.width), unsigned(src.height),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    bool ok = !g_broken.load();
    if (ok) convert_image(img, out);
    XDestroyImage(img);
    return ok;
}

struct Capture {
    int32_t status = QUILMARK_CAPTURE_FAILED;
    uint8_t* pixels = nullptr;
    size_t len = 0;
    uint32_t width = 0, height = 0;
};

Capture capture_locked(const PointRect& r) {
    Capture out;
    std::lock_guard lock(g_lock);
    if (!ensure_open()) return out;
    Connection& c = g_conn;
    const CapturePlan plan = plan_capture(current_displays(c, false), r);
    if (plan.status == PlanStatus::NoDisplay) {
        out.status = QUILMARK_CAPTURE_NO_DISPLAY;
        return out;
    }
    if (plan.status == PlanStatus::Invalid) {
        out.status = QUILMARK_CAPTURE_INVALID;
        return out;
    }
    // A monitor may be declared beyond the screen; such pixels cannot be read.
    Window root_return;
    int gx, gy;
    unsigned gw = 0, gh = 0, border, depth;
    if (!XGetGeometry(c.dpy, c.root, &root_return, &gx, &gy, &gw, &gh, &border, &depth) || g_broken.load())
        return out;
    const PixelRect& s = plan.source;
    if (s.x < 0 || s.y < 0 || s.x + s.width > int64_t(gw) || s.y + s.height > int64_t(gh)) return out;

    const size_t len = size_t(s.width) * size_t(s.height) * 4;
    auto* buffer = static_cast<uint8_t*>(std::malloc(len));
    if (!buffer) return out;
    if (!read_pixels(c, s, buffer)) {
        std::free(buffer);
        return out;
    }
    out.status = QUILMARK_CAPTURE_OK;
    out.pixels = buffer;
    out.len = len;
    out.width = uint32_t(s.width);
    out.height = uint32_t(s.height);
    return out;
}

// One capture in flight: the worker delivers into it unless the caller gave up.
struct Request {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;      // the worker delivered
    bool abandoned = false; // the caller timed out; the worker frees what it made
    Capture result;
    PointRect rect;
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

private:
    CaptureWorker() { std::thread([this] { run(); }).detach(); }
    void run() {
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            {
                std::lock_guard lock(request->m);
                if (request->abandoned) continue;
            }
            Capture result;
            try {
                result = capture_locked(request->rect);
            } catch (...) {
                result = Capture{};
            }
            std::lock_guard lock(request->m);
            if (request->abandoned) {
                std::free(result.pixels);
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

extern "C" int32_t quilmark_capture_rgba(double x, double y, double width, double height, uint8_t** out_pixels,
                                         intptr_t* out_len, uint32_t* out_width, uint32_t* out_height) {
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
        CaptureWorker::get().submit(request);

        std::unique_lock lock(request->m);
        if (!request->cv.wait_for(lock, kCaptureTimeout, [&] { return request->done; })) {
            request->abandoned = true;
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

extern "C" void quilmark_capture_free(void* pixels) { std::free(pixels); }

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

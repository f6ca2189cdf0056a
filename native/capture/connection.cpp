// The bridge's own X connection: opening it, its error handlers and its shared segment.
#include "connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "bridge_internal.hpp"

namespace quilmark::capture_bridge {

std::mutex g_lock;
Connection g_conn;
std::atomic<bool> g_broken{false};

namespace {

std::atomic<::Display*> g_our_display{nullptr};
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

}  // namespace

void close_shm_connection(Connection& c) {
    release_segment(c);
    if (c.xcb) xcb_disconnect(c.xcb);  // safe on a connection in error
    c.xcb = nullptr;
    c.shm = false;
    c.xcb_monitors = false;
    c.last_layout.reset();
}

namespace {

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

}  // namespace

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

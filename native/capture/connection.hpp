#pragma once
// The bridge's own X connection (Xlib, and XCB for shared-memory reads), used under one lock.
#include <X11/Xlib.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge_geometry.hpp"

namespace quilmark::capture_bridge {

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

extern std::mutex g_lock;  // guards g_conn and every request on its display
extern Connection g_conn;
extern std::atomic<bool> g_broken;

void close_shm_connection(Connection& c);

// Opens the connection on first use, and again after the server went away.
// Called with g_lock held.
bool ensure_open();

// Makes sure the shared segment holds `size` bytes; false when shared memory
// cannot be used (then it stays off for this connection).
bool ensure_segment(Connection& c, size_t size);

}  // namespace quilmark::capture_bridge

#pragma once
// What an overlay page is told: its display, the work area, the capture
// generation, the windows on screen, the settings, its place among the
// displays and the last region. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace quilmark::capture {

// An on-screen window offered as a region (frame included).
struct WindowRect {
    std::string title;
    Rect rect;
    bool operator==(const WindowRect&) const = default;
};

struct OverlayPayload {
    MonitorInfo monitor;
    std::optional<Rect> work_area;
    uint64_t generation = 0;
    std::vector<WindowRect> windows;
    std::string settings_json;  // the whole settings record, compact JSON
    uint32_t screen_count = 1;
    std::optional<Rect> last_region;
    // The picture was handed to the page in shared memory as well, as the
    // "dornavel://overlay-pixels" event of this generation.
    bool shared_pixels = false;
};

// Compact JSON, keys in the order the pages read: monitor, workArea (left
// out when absent), generation, windows, settings, screenNumber (id + 1),
// screenCount, lastRegion (null when none), sharedPixels (true, only when
// the picture was shared).
std::string payload_json(const OverlayPayload& payload);

// A top-level window as the window system lists it, front to back.
struct ListedWindow {
    std::string title;
    int64_t x = 0, y = 0, width = 0, height = 0;  // frame included, global points
    int64_t pid = -1;                              // -1 when unknown
    bool desktop_or_dock = false;
    bool hidden = false;
};

// The windows offered as regions: those of other processes, neither desktop
// nor dock nor hidden, at least 40 x 40 points; titles as valid UTF-8.
std::vector<WindowRect> offered_windows(const std::vector<ListedWindow>& listed, int64_t own_pid);

// The work area as a Rect, rounded (halves away from zero); none unless all
// four values are finite and the size is positive.
std::optional<Rect> work_area_rect(const double frame[4]);

}  // namespace quilmark::capture

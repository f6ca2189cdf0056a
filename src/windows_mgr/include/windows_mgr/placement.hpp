#pragma once
// Where windows go: the arithmetic behind parking the capture overlays off
// screen, placing the countdown, and finding the display at a point. Pure:
// displays come in as MonitorInfo lists (global display points, top-left
// origin), nothing here talks to a window system.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/types.hpp"

namespace quilmark::windows_mgr {

struct Point {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle that may lie anywhere, far outside every display.
struct Area {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// One display's bounds and backing scale, as the tray and pinned captures ask.
struct DisplayBounds {
    double scale = 1.0;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const DisplayBounds&) const = default;
};

// The countdown window's inner size in display points.
inline constexpr int32_t kCountdownSize = 132;

// The display closest to the area: squared gap distance, 0 when they
// overlap; on equal distances the earlier display wins. No value for an
// empty list.
std::optional<MonitorInfo> nearest_monitor(const Area& area, const std::vector<MonitorInfo>& displays);

// The display id of an overlay window's label: "overlay-" and a decimal
// number that fits in 32 bits, an optional leading "+" accepted.
std::optional<uint32_t> overlay_display_id(std::string_view label);

// Where the overlay of `own` waits out of sight: above, left of, below or
// right of the union of all displays (100 points away), the first of these
// whose nearest display is its own, else the first whose nearest display has
// the same scale (within 0.01), else above.
Point park_corner(const MonitorInfo& own, const std::vector<MonitorInfo>& displays);

// Where an overlay whose display is gone waits: above and to the left of
// every display still known, at least 1,280 points above the top.
Point park_corner_unknown(const std::vector<MonitorInfo>& displays);

// The display a pointer position belongs to: the first that contains it,
// else the first flagged primary, else the first. No value for an empty list.
std::optional<MonitorInfo> display_for_pointer(const std::vector<MonitorInfo>& displays,
                                               std::optional<Point> pointer);

// The countdown's top-left corner, centred on the display under the pointer
// (divisions truncate toward zero). No value for an empty list.
std::optional<Point> countdown_origin(const std::vector<MonitorInfo>& displays, std::optional<Point> pointer);

// The first display containing the point, else the first display.
std::optional<DisplayBounds> display_bounds_at(const std::vector<MonitorInfo>& displays, double x, double y);

// Whether a window of this inner size in pixels must be resized to cover the
// display: its size over the display's scale, rounded (halves away from
// zero), differs from the display's size in points.
bool needs_resize(int64_t pixel_width, int64_t pixel_height, const MonitorInfo& display);

}  // namespace quilmark::windows_mgr

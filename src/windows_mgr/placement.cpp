/*
 * Pure geometry for placing windows across the displays, with no shared state: each function takes
 * the display list and works in int64 to avoid unsigned wrap. It finds the display nearest an area
 * by squared gap, reads a display id back out of an overlay label, and chooses a spot beyond every
 * display to park an overlay. It also picks the display under the pointer (else the primary, else
 * the first) to centre the countdown on, and tells whether a window's pixel size still matches a
 * display's size in points.
 */
#include "windows_mgr/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilmark::windows_mgr {

namespace {

Area area_of(const MonitorInfo& m) { return Area{m.x, m.y, int64_t(m.width), int64_t(m.height)}; }

bool contains(const MonitorInfo& m, double px, double py) {
    return double(m.x) <= px && px < double(m.x) + double(m.width) && double(m.y) <= py &&
           py < double(m.y) + double(m.height);
}

}  // namespace

// Overlapping or touching areas have distance 0, and ties keep the earlier display because the
// comparison is strict. For example, an area starting at x 2000 beside a display spanning 0–1920
// has a gap of 80, squared to 6400. An empty list gives nullopt.
std::optional<MonitorInfo> nearest_monitor(const Area& area, const std::vector<MonitorInfo>& displays) {
    std::optional<MonitorInfo> best;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (const MonitorInfo& d : displays) {
        const Area m = area_of(d);
        const int64_t gap_x = std::max({m.x - (area.x + area.width), area.x - (m.x + m.width), int64_t(0)});
        const int64_t gap_y = std::max({m.y - (area.y + area.height), area.y - (m.y + m.height), int64_t(0)});
        const int64_t distance = gap_x * gap_x + gap_y * gap_y;
        if (distance < best_distance) {
            best_distance = distance;
            best = d;
        }
    }
    return best;
}

std::optional<uint32_t> overlay_display_id(std::string_view label) {
    constexpr std::string_view prefix = "overlay-";
    if (!label.starts_with(prefix)) return std::nullopt;
    std::string_view digits = label.substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // The limit is checked after each digit, so uint64 cannot overflow, and a leading '+' is
    // accepted.
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return uint32_t(value);
}

// Candidates lie 100 beyond the box around all displays. The first choice is a spot whose nearest
// display is this overlay's own; failing that, one whose nearest display has the same scale within
// 0.01; otherwise the spot above.
Point park_corner(const MonitorInfo& own, const std::vector<MonitorInfo>& displays) {
    const Area o = area_of(own);
    int64_t left = o.x, top = o.y, right = o.x + o.width, bottom = o.y + o.height;
    for (const MonitorInfo& d : displays) {
        const Area m = area_of(d);
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    const Point candidates[] = {
        {o.x, top - o.height - 100},   // above
        {left - o.width - 100, o.y},   // left
        {o.x, bottom + 100},           // below
        {right + 100, o.y},            // right
    };
    auto nearest_at = [&](const Point& p) { return nearest_monitor(Area{p.x, p.y, o.width, o.height}, displays); };
    for (const Point& p : candidates) {
        auto n = nearest_at(p);
        if (n && n->id == own.id) return p;
    }
    for (const Point& p : candidates) {
        auto n = nearest_at(p);
        if (n && std::fabs(n->scale - own.scale) <= 0.01) return p;
    }
    return candidates[0];
}

Point park_corner_unknown(const std::vector<MonitorInfo>& displays) {
    // The starting values of 0, 0 and 1080 mean that an empty list gives (-200, -1280).
    int64_t smallest_x = 0, smallest_y = 0, largest_height = 1080;
    for (const MonitorInfo& d : displays) {
        smallest_x = std::min<int64_t>(smallest_x, d.x);
        smallest_y = std::min<int64_t>(smallest_y, d.y);
        largest_height = std::max<int64_t>(largest_height, d.height);
    }
    return Point{smallest_x - 200, smallest_y - 200 - largest_height};
}

std::optional<MonitorInfo> display_for_pointer(const std::vector<MonitorInfo>& displays,
                                               std::optional<Point> pointer) {
    if (displays.empty()) return std::nullopt;
    if (pointer) {
        for (const MonitorInfo& d : displays)
            if (contains(d, double(pointer->x), double(pointer->y))) return d;
    }
    for (const MonitorInfo& d : displays)
        if (d.is_primary) return d;
    return displays.front();
}

std::optional<Point> countdown_origin(const std::vector<MonitorInfo>& displays, std::optional<Point> pointer) {
    auto d = display_for_pointer(displays, pointer);
    if (!d) return std::nullopt;
    // The countdown is centred on that display; a countdown larger than the display gets a
    // negative offset.
    return Point{d->x + (int64_t(d->width) - kCountdownSize) / 2, d->y + (int64_t(d->height) - kCountdownSize) / 2};
}

std::optional<DisplayBounds> display_bounds_at(const std::vector<MonitorInfo>& displays, double x, double y) {
    auto bounds = [](const MonitorInfo& d) { return DisplayBounds{d.scale, d.x, d.y, d.width, d.height}; };
    for (const MonitorInfo& d : displays)
        if (contains(d, x, y)) return bounds(d);
    // A point that lies on no display falls back to the first display.
    if (displays.empty()) return std::nullopt;
    return bounds(displays.front());
}

bool needs_resize(int64_t pixel_width, int64_t pixel_height, const MonitorInfo& display) {
    // A scale of 0 or below counts as 1. A mismatch is only a difference after rounding, so 3840
    // px at scale 2.0 matches a width of 1920.
    const double scale = display.scale > 0 ? display.scale : 1.0;
    return std::llround(double(pixel_width) / scale) != int64_t(display.width) ||
           std::llround(double(pixel_height) / scale) != int64_t(display.height);
}

}  // namespace quilmark::windows_mgr

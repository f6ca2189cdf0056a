/*
 * Converts monitor geometry between device pixels and points, where points are pixels divided by
 * an integer desktop scale, and plans captures from it. displays_from_monitors builds the display
 * list that display_containing, plan_capture and visible_frame then read. plan_capture finds the
 * one display that wholly holds a point rectangle and maps it back to a pixel rectangle clamped
 * inside that display, using that display's own pixel-to-point ratio. The remaining helpers read a
 * model number from an EDID block and unpack 32-bit pixels described by channel masks into R, G,
 * B, 255 bytes.
 */
#include "bridge_geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quilmark::capture_bridge {

// Only a whole decimal number from 1 to 16 counts: "2" gives 2, while null, "", "2x", "0" or "17"
// give 1.
int desktop_scale(const char* env) {
    if (!env || !*env) return 1;
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > 16) return 1;
    return int(v);
}

// Bounds are pixels divided by the scale: a monitor at x 2560, 2560 wide, at scale 2 becomes x
// 1280, 1280 wide. When no monitor is marked primary, the first one is.
std::vector<DisplayGeom> displays_from_monitors(const std::vector<RawMonitor>& monitors, int scale) {
    std::vector<DisplayGeom> out;
    out.reserve(monitors.size());
    bool any_primary = false;
    for (const auto& m : monitors) any_primary = any_primary || m.primary;
    const double s = scale;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        DisplayGeom d;
        d.id = m.id;
        d.pixels = m.pixels;
        d.bounds = {double(m.pixels.x) / s, double(m.pixels.y) / s, double(m.pixels.width) / s,
                    double(m.pixels.height) / s};
        d.primary = any_primary ? m.primary : i == 0;
        d.model = m.model;
        out.push_back(d);
    }
    return out;
}

// Edges are inclusive and the first display in list order wins; a rectangle spanning two displays
// matches none.
std::optional<size_t> display_containing(const std::vector<DisplayGeom>& displays, const PointRect& r) {
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& b = displays[i].bounds;
        if (r.x >= b.x && r.y >= b.y && r.x + r.width <= b.x + b.width && r.y + r.height <= b.y + b.height)
            return i;
    }
    return std::nullopt;
}

// Exact comparison of the point rectangles, with no tolerance.
std::optional<size_t> display_with_bounds(const std::vector<DisplayGeom>& displays, const PointRect& r) {
    for (size_t i = 0; i < displays.size(); ++i)
        if (displays[i].bounds == r) return i;
    return std::nullopt;
}

// Rejects NaN and infinite values as well as empty or negative sizes.
bool valid_request(const PointRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

CapturePlan plan_capture(const std::vector<DisplayGeom>& displays, const PointRect& r) {
    CapturePlan plan;
    auto index = display_containing(displays, r);
    if (!index) return plan;  // NoDisplay
    const DisplayGeom& d = displays[*index];
    if (d.bounds.width <= 0 || d.bounds.height <= 0 || d.pixels.width <= 0 || d.pixels.height <= 0) return plan;

    // Pixels per point of this display on each axis, e.g. 2560 pixels over 1280 points gives 2.
    const double sx = double(d.pixels.width) / d.bounds.width;
    const double sy = double(d.pixels.height) / d.bounds.height;
    // std::round rounds halves away from zero.
    const double w = std::max(1.0, std::round(sx * r.width));
    // A rectangle smaller than a pixel still yields one pixel.
    const double h = std::max(1.0, std::round(sy * r.height));
    // The size limits are checked on the doubles, before the conversion to integers.
    if (w > kMaxPixelSide || h > kMaxPixelSide || w * h > double(kMaxPixelCount)) {
        plan.status = PlanStatus::Invalid;
        return plan;
    }
    PixelRect src;
    src.width = int64_t(w);
    src.height = int64_t(h);
    // The rectangle lies inside the display, so its pixels do too; rounding may
    // push the edge one pixel out, which the clamp takes back.
    src.x = d.pixels.x + int64_t(std::round((r.x - d.bounds.x) * sx));
    // Offset from the display's origin, scaled and rounded: r.x 100.25 on a display at x 0 with sx
    // 2 gives round(200.5) = 201.
    src.y = d.pixels.y + int64_t(std::round((r.y - d.bounds.y) * sy));
    // Width and height are capped first so the clamp range below is never inverted, as std::clamp
    // requires.
    src.width = std::min(src.width, d.pixels.width);
    src.height = std::min(src.height, d.pixels.height);
    // E.g. a 201-pixel width at x 2360 on a display 2560 wide from x 0 moves back to x 2359.
    src.x = std::clamp(src.x, d.pixels.x, d.pixels.x + d.pixels.width - src.width);
    src.y = std::clamp(src.y, d.pixels.y, d.pixels.y + d.pixels.height - src.height);
    plan.status = PlanStatus::Ok;
    plan.source = src;
    return plan;
}

namespace {
// Half-open overlap: rectangles that only touch at an edge give none.
std::optional<PixelRect> intersect(const PixelRect& a, const PixelRect& b) {
    int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

// gtk_workareas is read as flat x, y, width, height quadruples; the first that overlaps this
// display wins and a trailing incomplete group is ignored, then the single net work area is tried,
// then the full bounds. The overlap is divided by the scale argument, not by the display's own
// ratio.
PointRect visible_frame(const DisplayGeom& display, const std::vector<int64_t>& gtk_workareas,
                        const std::optional<PixelRect>& net_workarea, int scale) {
    std::optional<PixelRect> area;
    for (size_t i = 0; !area && i + 4 <= gtk_workareas.size(); i += 4) {
        PixelRect w{gtk_workareas[i], gtk_workareas[i + 1], gtk_workareas[i + 2], gtk_workareas[i + 3]};
        area = intersect(w, display.pixels);
    }
    if (!area && net_workarea) area = intersect(*net_workarea, display.pixels);
    if (!area) return display.bounds;
    const double s = scale;
    return {double(area->x) / s, double(area->y) / s, double(area->width) / s, double(area->height) / s};
}

double top_inset(const DisplayGeom& display, const PointRect& visible) {
    return std::ceil(std::max(visible.y - display.bounds.y, 0.0));
}

// Returns 0 for null, fewer than 12 bytes or a mismatched eight-byte header; otherwise bytes 10
// and 11 as a little-endian 16-bit value.
uint32_t edid_model(const uint8_t* edid, size_t len) {
    static const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!edid || len < 12 || std::memcmp(edid, header, 8) != 0) return 0;
    return uint32_t(edid[10]) | (uint32_t(edid[11]) << 8);
}

namespace {
struct Channel {
    int shift = 0;
    uint32_t max = 0;  // largest value of the channel after shifting
};
// A mask of 0xf800 gives shift 11 and max 31; a zero mask gives shift 0 and max 0, which
// scale_to_8 turns into 0.
Channel channel_of(uint32_t mask) {
    if (!mask) return {};
    Channel c;
    c.shift = std::countr_zero(mask);
    c.max = mask >> c.shift;
    return c;
}
// Rounds to nearest: with max 31, a value of 31 gives 255 and 16 gives (4080 + 15) / 31 = 132.
inline uint8_t scale_to_8(uint32_t v, uint32_t max) {
    if (max == 255) return uint8_t(v);
    if (max == 0) return 0;
    return uint8_t((uint64_t(v) * 255 + max / 2) / max);
}
}  // namespace

// Writes count pixels of four bytes each, R, G, B, 255, into dst.
void convert_pixels32(const uint8_t* src, uint8_t* dst, size_t count, uint32_t red_mask, uint32_t green_mask,
                      uint32_t blue_mask, bool msb_first) {
    const bool host_lsb = std::endian::native == std::endian::little;
    // The shortcut needs both these masks and a little-endian host, since it reads each pixel as
    // one native word.
    if (red_mask == 0xff0000 && green_mask == 0xff00 && blue_mask == 0xff && !msb_first && host_lsb) {
        // The common case (B, G, R, X in memory): one shuffle per pixel.
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, src + i * 4, 4);
            // The loaded word is X, R, G, B from the top byte down; swapping the R and B bytes and
            // setting the top byte gives R, G, B, 255 in memory.
            uint32_t o = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
            std::memcpy(dst + i * 4, &o, 4);
        }
        return;
    }
    const Channel r = channel_of(red_mask), g = channel_of(green_mask), b = channel_of(blue_mask);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = src + i * 4;
        // msb_first reads the first byte as the most significant, otherwise as the least, whatever
        // the host's byte order.
        uint32_t v = msb_first ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        uint8_t* o = dst + i * 4;
        o[0] = scale_to_8((v & red_mask) >> r.shift, r.max);
        o[1] = scale_to_8((v & green_mask) >> g.shift, g.max);
        o[2] = scale_to_8((v & blue_mask) >> b.shift, b.max);
        // Alpha is always opaque, whatever the bits outside the masks hold.
        o[3] = 255;
    }
}

}  // namespace quilmark::capture_bridge

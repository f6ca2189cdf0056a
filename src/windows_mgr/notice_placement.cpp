/*
 * Places the notice windows in physical pixels: points are turned into pixels with a display's
 * scale, the completion toast goes to the bottom-right of a work area, the submission feedback is
 * centred in one, and the display is picked by anchor point or primary flag.
 */
#include "windows_mgr/notice_placement.hpp"

#include <algorithm>
#include <cmath>

namespace quilmark::windows_mgr {

// llround rounds halves away from zero, so 10.5 points at scale 1 become 11 pixels.
int64_t to_pixels(double points, double scale) { return std::llround(points * scale); }

PixelRect work_area_pixels(const Rect& points, double scale) {
    return PixelRect{to_pixels(points.x, scale), to_pixels(points.y, scale), to_pixels(points.width, scale),
                     to_pixels(points.height, scale)};
}

// Each corner is clamped so the frame never starts left of or above the work area; e.g. x 0, width
// 1920 at scale 1 gives x = 1920 - 296 = 1624.
PixelRect completion_toast_frame(const PixelRect& work_area, double scale) {
    // The toast's size plus a 16-point margin.
    const int64_t x = std::max(work_area.x, work_area.x + work_area.width - to_pixels(296, scale));
    const int64_t y = std::max(work_area.y, work_area.y + work_area.height - to_pixels(88, scale));
    return PixelRect{x, y, to_pixels(kCompletionToastWidth, scale), to_pixels(kCompletionToastHeight, scale)};
}

PixelRect submission_feedback_frame(const PixelRect& work_area, double scale) {
    const int64_t d = to_pixels(kSubmissionFeedbackSize, scale);
    // When the frame is larger than the work area, the offset is clamped to 0 and the frame starts
    // at the area's left or top edge.
    const int64_t x = work_area.x + std::max<int64_t>(0, (work_area.width - d) / 2);
    const int64_t y = work_area.y + std::max<int64_t>(0, (work_area.height - d) / 2);
    return PixelRect{x, y, d, d};
}

// The first display flagged primary wins, else the first listed; an empty list gives no value.
std::optional<MonitorInfo> main_display(const std::vector<MonitorInfo>& displays) {
    for (const MonitorInfo& d : displays)
        if (d.is_primary) return d;
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

std::optional<MonitorInfo> feedback_display(const std::vector<MonitorInfo>& displays, std::optional<double> anchor_x,
                                            std::optional<double> anchor_y) {
    if (anchor_x && anchor_y) {
        for (const MonitorInfo& d : displays) {
            // Containment is half-open: a point on a display's right or bottom edge belongs to the
            // next display, not this one.
            if (*anchor_x >= double(d.x) && *anchor_x < double(d.x) + double(d.width) && *anchor_y >= double(d.y) &&
                *anchor_y < double(d.y) + double(d.height))
                return d;
        }
    }
    // Without both coordinates, or when no display contains the anchor, the main display is used.
    return main_display(displays);
}

}  // namespace quilmark::windows_mgr

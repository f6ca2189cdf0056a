#pragma once
// Where the completion toast and the submission prompt go: the toast in the
// bottom-right corner of the main display's work area, the prompt centred in
// the work area of the display where the capture was. Pure: work areas come
// in physical pixels with the display's scale; rounding takes halves away
// from zero.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/types.hpp"

namespace quilmark::windows_mgr {

// A rectangle in physical pixels, top-left origin.
struct PixelRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The notice windows' inner sizes in display points.
inline constexpr int32_t kCompletionToastWidth = 280;
inline constexpr int32_t kCompletionToastHeight = 72;
inline constexpr int32_t kSubmissionFeedbackSize = 132;

// round(points x scale), halves away from zero.
int64_t to_pixels(double points, double scale);

// A work area given in points, in physical pixels.
PixelRect work_area_pixels(const Rect& points, double scale);

// The toast: 280 x 72 points, 16 points in from the work area's right and
// bottom edges, never left of or above the work area.
PixelRect completion_toast_frame(const PixelRect& work_area, double scale);

// The prompt: 132 x 132 points centred in the work area (halves truncated),
// never left of or above it.
PixelRect submission_feedback_frame(const PixelRect& work_area, double scale);

// The display the system designates as main: the first flagged primary, else
// the first. No value for an empty list.
std::optional<MonitorInfo> main_display(const std::vector<MonitorInfo>& displays);

// The display of a prompt: the first whose bounds contain the anchor (points),
// else the main display.
std::optional<MonitorInfo> feedback_display(const std::vector<MonitorInfo>& displays, std::optional<double> anchor_x,
                                            std::optional<double> anchor_y);

}  // namespace quilmark::windows_mgr

#pragma once
// The arithmetic of the capture bridge, free of any X11 type: which display
// holds a rectangle, how many pixels a capture takes, where the visible frame
// lies. Pixels are the X screen's; points are pixels divided by the desktop
// scale.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quilmark::capture_bridge {

inline constexpr uint32_t kMaxPixelSide = 16384;
inline constexpr uint64_t kMaxPixelCount = 100'000'000;

struct PixelRect {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

struct PointRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PointRect&) const = default;
};

// One monitor as the server lists it.
struct RawMonitor {
    uint32_t id = 0;  // identifier (the monitor's name atom)
    PixelRect pixels;
    bool primary = false;
    uint32_t model = 0;
    bool operator==(const RawMonitor&) const = default;
};

struct DisplayGeom {
    uint32_t id = 0;
    PixelRect pixels;
    PointRect bounds;
    bool primary = false;
    uint32_t model = 0;
};

// The desktop scale: GDK_SCALE when it holds a whole number from 1 to 16, else 1.
int desktop_scale(const char* gdk_scale_env);

// Bounds in points; the first monitor becomes primary when the server names none.
std::vector<DisplayGeom> displays_from_monitors(const std::vector<RawMonitor>& monitors, int scale);

// The first display whose bounds contain the whole rectangle (edges included).
std::optional<size_t> display_containing(const std::vector<DisplayGeom>& displays, const PointRect& r);

// The first display whose bounds equal the rectangle exactly.
std::optional<size_t> display_with_bounds(const std::vector<DisplayGeom>& displays, const PointRect& r);

// The checks of a region capture before any server request.
bool valid_request(const PointRect& r);

enum class PlanStatus { Ok, NoDisplay, Invalid };
struct CapturePlan {
    PlanStatus status = PlanStatus::NoDisplay;
    PixelRect source;  // screen pixels to read; its size is the output size
};
// Picks the display and the pixels for a (valid) request.
CapturePlan plan_capture(const std::vector<DisplayGeom>& displays, const PointRect& r);

// The visible frame of `display` in points. `gtk_workareas` holds quadruples
// (one per monitor, pixels) of the current desktop's _GTK_WORKAREAS_D<n>;
// `net_workarea` the current desktop's quadruple of _NET_WORKAREA.
PointRect visible_frame(const DisplayGeom& display, const std::vector<int64_t>& gtk_workareas,
                        const std::optional<PixelRect>& net_workarea, int scale);

// ceil(max(visible top − display top, 0)).
double top_inset(const DisplayGeom& display, const PointRect& visible);

// Product code of an EDID block (bytes 10–11, little-endian), 0 when too short
// or without the EDID header.
uint32_t edid_model(const uint8_t* edid, size_t len);

// Converts `count` pixels of a 32-bit ZPixmap image into R, G, B, 255.
// Masks are those of the visual; `msb_first` is the image byte order.
void convert_pixels32(const uint8_t* src, uint8_t* dst, size_t count, uint32_t red_mask, uint32_t green_mask,
                      uint32_t blue_mask, bool msb_first);

}  // namespace quilmark::capture_bridge

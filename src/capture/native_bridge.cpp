// The capture code bound to the real bridge.
#include "capture/bridge.hpp"
#include "capture/displays.hpp"
#include "capture/freeze.hpp"

namespace quilmark::capture {

const Bridge& native_bridge() {
    // Built once, on the first call, and shared by every caller; the fifth entry sets
    // capture_rgba_into, which the member's default would otherwise leave null.
    static const Bridge bridge{quilmark_capture_rgba, quilmark_capture_free, quilmark_active_displays,
                               quilmark_display_describe, quilmark_capture_rgba_into};
    return bridge;
}

// Each overload without a bridge forwards to its bridge-taking form with the native table, so
// tests run the same code through a fake Bridge.
MonitorInfo monitor_info(uint32_t index, uint32_t display_id) {
    return monitor_info(native_bridge(), index, display_id);
}

Result<std::vector<MonitorInfo>> list_displays() { return list_displays(native_bridge()); }

Result<RgbaImage> capture_region_rgba(const Rect& rect) { return capture_region_rgba(native_bridge(), rect); }

Result<std::pair<MonitorInfo, RgbaImage>> capture_display(size_t index) {
    return capture_display(native_bridge(), index);
}

}  // namespace quilmark::capture

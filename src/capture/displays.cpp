/*
 * Turns display ids from the Bridge into MonitorInfo records and finds the monitor that holds a
 * region. active_display_ids asks for up to kMaxDisplays ids. monitors_from_display_ids numbers
 * the ids by their list position, and monitor_info converts each description, clamping every
 * coordinate with cut.
 */
#include "capture/displays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quilmark::capture {

namespace {
// Cuts the fraction off toward zero, kept within the type's range.
template <class Int>
Int cut(double v) {
    // NaN and infinities give 0; e.g. cut<uint32_t>(-3.7) truncates to -3, which is below 0, so it
    // gives 0.
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    if (v < double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v > double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return Int(v);
}
}  // namespace

MonitorInfo monitor_info(const Bridge& bridge, uint32_t index, uint32_t display_id) {
    MonitorInfo m;
    // The id is the position in the list, not the display id.
    m.id = index;
    quilmark_display d{};
    const bool found = bridge.display_describe(display_id, &d) == 1;
    if (!found) d = quilmark_display{};  // a display that has gone: empty bounds, no model
    m.label = "Display #" + std::to_string(d.model);
    m.x = cut<int32_t>(d.x);
    m.y = cut<int32_t>(d.y);
    m.width = cut<uint32_t>(d.width);
    m.height = cut<uint32_t>(d.height);
    m.scale = 1.0;
    // Pixels per point, worked in float: 2880 pixels over 1440 points gives 2.0. A zero width
    // keeps 1.0.
    if (found && m.width > 0) m.scale = double(float(d.pixel_width) / float(m.width));
    m.is_primary = found && d.is_primary != 0;
    return m;
}

std::vector<MonitorInfo> monitors_from_display_ids(const Bridge& bridge, const std::vector<uint32_t>& ids) {
    std::vector<MonitorInfo> out;
    out.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) out.push_back(monitor_info(bridge, uint32_t(i), ids[i]));
    return out;
}

Result<std::vector<uint32_t>> active_display_ids(const Bridge& bridge) {
    std::vector<uint32_t> ids(kMaxDisplays);
    uint32_t count = 0;
    int32_t code = bridge.active_displays(ids.data(), kMaxDisplays, &count);
    if (code != 0) return AppError::msg("CGGetActiveDisplayList failed: " + std::to_string(code));
    // The reported count may exceed the buffer, so it is capped.
    ids.resize(std::min(count, kMaxDisplays));
    return ids;
}

Result<std::vector<MonitorInfo>> list_displays(const Bridge& bridge) {
    auto ids = active_display_ids(bridge);
    if (!ids) return ids.take_error();
    return monitors_from_display_ids(bridge, *ids);
}

std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& list, const Rect& region) {
    const int64_t rx = region.x, ry = region.y;
    const int64_t rr = rx + int64_t(region.width), rb = ry + int64_t(region.height);
    for (const auto& m : list) {
        const int64_t right = int64_t(m.x) + int64_t(m.width), bottom = int64_t(m.y) + int64_t(m.height);
        // The region must lie wholly inside one monitor, worked in 64 bits against overflow: with
        // the monitor at x 0, width 1920, a region at x 1800 with width 200 ends at 2000 and is
        // refused.
        if (rx >= m.x && rx < right && ry >= m.y && ry < bottom && rr <= right && rb <= bottom) return m;
    }
    return std::nullopt;
}

}  // namespace quilmark::capture

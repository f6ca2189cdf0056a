#pragma once
// The connected displays as MonitorInfo records, and which display holds a region.
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/bridge.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::capture {

// The active display list is asked for at most this many displays.
inline constexpr uint32_t kMaxDisplays = 16;

// One record: `id` is `index` (the position in the list), label "Display #"
// and the model number, bounds with the fractions cut off, `scale` the mode's
// pixel width over the whole-point width (1.0 when that cannot be had). A
// display that has gone meanwhile gives empty bounds; this never fails.
MonitorInfo monitor_info(const Bridge& bridge, uint32_t index, uint32_t display_id);
MonitorInfo monitor_info(uint32_t index, uint32_t display_id);

// Maps the identifiers in order, each getting its position as `id`.
std::vector<MonitorInfo> monitors_from_display_ids(const Bridge& bridge, const std::vector<uint32_t>& ids);

// The identifiers of the active displays (at most kMaxDisplays), in the
// system's order. Fails with "CGGetActiveDisplayList failed: <code>".
Result<std::vector<uint32_t>> active_display_ids(const Bridge& bridge);

// The active display list as records; what windows_mgr::list_monitors answers.
Result<std::vector<MonitorInfo>> list_displays(const Bridge& bridge);
Result<std::vector<MonitorInfo>> list_displays();

// The first display that wholly contains the region. A region touching the
// right or bottom edge from inside is contained; one whose top-left corner lies
// on that edge is not.
std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& list, const Rect& region);

}  // namespace quilmark::capture

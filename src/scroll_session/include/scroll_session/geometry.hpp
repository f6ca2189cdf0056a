#pragma once
// Where the scrolling-capture windows go around a region: the frame edges,
// the dimming masks, the preview and the toolbar. Pure arithmetic in global
// display points.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::scroll_session {

inline constexpr const char* kMinRegion = "请选择至少 80×80 的区域";
inline constexpr const char* kNoToolbarRoom = "请在选区上方或下方为工具栏留出空间";
inline constexpr const char* kBadInset = "无法确定滚动截图遮罩的屏幕边界，请重试";

// A window rectangle that may have any sign while it is computed.
struct Box {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const Box&) const = default;
};

struct Mask {
    int n = 0;
    Box box;
    bool operator==(const Mask&) const = default;
};

struct ScrollLayout {
    std::array<Box, 4> edges;
    std::vector<Mask> masks;     // only those at least 1 × 1, by number
    std::optional<Box> preview;  // none when there is no room beside the region
    Box toolbar;
};

// The layout around `region` on `display` whose panels cover `top_inset`
// points at its top. The toolbar goes 8 points below the region when there is
// room, else 84 points above it when that stays below the panels (the
// visible frame's top), else fails.
Result<ScrollLayout> scroll_layout(const Rect& region, const Rect& display, double top_inset);

// Where a preview of iw × ih pixels goes beside the region inside `area`:
// right of it when 80 points are free there, else left, else none;
// bottom-aligned with the region, at most 180 wide.
std::optional<Box> preview_geometry(const Rect& region, const Rect& area, uint32_t iw, uint32_t ih);

}  // namespace quilmark::scroll_session

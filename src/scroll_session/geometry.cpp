// The scrolling-capture windows' geometry.
#include "scroll_session/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace quilmark::scroll_session {

// Works in int64_t, so sums such as x + w + 4 cannot overflow. `t` is the first display row below
// the panels, with the inset rounded up.
Result<ScrollLayout> scroll_layout(const Rect& region, const Rect& display, double top_inset) {
    const int64_t x = region.x, y = region.y, w = region.width, h = region.height;
    const int64_t dx = display.x, dy = display.y, dw = display.width, dh = display.height;
    if (!std::isfinite(top_inset) || top_inset < 0 || top_inset > double(dh)) return AppError::msg(kBadInset);
    const int64_t t = dy + int64_t(std::ceil(top_inset));

    ScrollLayout out;
    // The toolbar is 440 wide, less on displays under 456. It is right-aligned with the region and
    // kept 8 from each display edge. Example: display 0–1920, region x 1700, w 300: x + w − tw =
    // 1560, above the bound 1472, so tx = 1472.
    const int64_t tw = std::min<int64_t>(dw - 16, 440);
    const int64_t tx = std::clamp(x + w - tw, dx + 8, std::max(dx + 8, dx + dw - tw - 8));
    int64_t ty = 0;
    // Below needs an 8 gap, a 76-high bar and 4 spare, so 88 in all. Above puts the bar 84 up,
    // which is 76 plus an 8 gap.
    if (y + h + 88 <= dy + dh) ty = y + h + 8;
    else if (y - 84 >= t) ty = y - 84;
    else return AppError::msg(kNoToolbarRoom);

    // Top, bottom, left, right: each 2 thick just outside the region, with top and bottom spanning
    // the corners.
    out.edges = {Box{x - 2, y - 2, w + 4, 2}, Box{x - 2, y + h, w + 4, 2}, Box{x - 2, y, 2, h}, Box{x + w, y, 2, h}};
    // Numbered 0 top (from the panels down), 1 bottom, 2 left, 3 right; the side masks are only as
    // high as the region.
    const std::array<Box, 4> masks = {Box{dx, t, dw, std::max<int64_t>(y - t, 0)},
                                      Box{dx, y + h, dw, dy + dh - (y + h)}, Box{dx, y, x - dx, h},
                                      Box{x + w, y, dx + dw - (x + w), h}};
    for (int n = 0; n < 4; ++n)
        if (masks[n].width >= 1 && masks[n].height >= 1) out.masks.push_back(Mask{n, masks[n]});
    out.preview = preview_geometry(region, display, 180, 180);
    out.toolbar = Box{tx, ty, tw, 76};
    return out;
}

std::optional<Box> preview_geometry(const Rect& region, const Rect& area, uint32_t iw, uint32_t ih) {
    const int64_t x = region.x, y = region.y, w = region.width, h = region.height;
    const int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
    // The preview's bottom is the region's bottom, lifted to stay 12 above the area's bottom. `fh`
    // is the room left above it, below a 12 margin.
    const int64_t b = std::min(ay + ah - 12, y + h);
    const int64_t fh = b - ay - 12;
    if (fh < 40 || iw == 0 || ih == 0) return std::nullopt;
    const int64_t r = ax + aw - (x + w) - 24, l = x - ax - 24;
    bool right = true;
    int64_t free = 0;
    if (r >= 80) free = r;
    else if (l >= 80) {
        free = l;
        right = false;
    } else return std::nullopt;
    // Example: r = 300, fh = 500, image 400×2000 gives c = 180, scale = min(0.45, 0.25) = 0.25, so
    // the preview is 100×500.
    const double c = double(std::min<int64_t>(free, 180));
    const double scale = std::min(c / iw, double(fh) / ih);
    const int64_t pw = std::max<int64_t>(int64_t(std::round(scale * iw)), 1);
    const int64_t ph = std::max<int64_t>(int64_t(std::round(scale * ih)), 1);
    return Box{right ? x + w + 12 : x - pw - 12, b - ph, pw, ph};
}

}  // namespace quilmark::scroll_session

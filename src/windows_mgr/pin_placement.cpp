// Where a pin window goes and which page it loads.
#include <algorithm>

#include "windows_mgr/pin_window.hpp"

namespace quilmark::windows_mgr {

// Every byte outside the unreserved set A–Z, a–z, 0–9 and `-._~` becomes an uppercase %XX,
// including each byte of a multibyte UTF-8 character; for example a space becomes %20 and '/'
// becomes %2F.
std::string percent_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string pin_page_url(const std::filesystem::path& path) { return "pin.html?imagen=" + percent_encode(path.string()); }

// Clamps the origin so the pin lies inside the display; for example, with left 0, width 1920, x
// 1800 and region width 300, min(1800, 1620) gives 1620. A region wider than the display takes the
// display's left edge.
Point pin_origin(const Rect& region, const std::optional<DisplayBounds>& display) {
    if (!display) return Point{region.x, region.y};
    const int64_t dx = display->left, dy = display->top;
    const int64_t x = std::max(dx, std::min<int64_t>(region.x, dx + int64_t(display->width) - int64_t(region.width)));
    const int64_t y = std::max(dy, std::min<int64_t>(region.y, dy + int64_t(display->height) - int64_t(region.height)));
    return Point{x, y};
}

}  // namespace quilmark::windows_mgr

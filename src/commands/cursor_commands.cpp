// The colour under the pointer, and the pages' timing marks.
#include "commands/cursor_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "capture/onscreen.hpp"
#include "clipboard/clipboard.hpp"
#include "crono/crono.hpp"

namespace quilmark::commands {

namespace {

// Turns one hex character of either case into its value; any other character counts as 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::string hex_to_rgb_text(const std::string& hex) {
    int channel[3] = {};
    // Reads the pairs at offsets 1, 3 and 5, skipping the leading '#'; a channel whose pair does
    // not fit in the string stays 0.
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = 1 + i * 2;
        if (at + 1 < hex.size()) channel[i] = hex_digit(hex[at]) * 16 + hex_digit(hex[at + 1]);
    }
    char out[32];
    std::snprintf(out, sizeof out, "rgb(%d, %d, %d)", channel[0], channel[1], channel[2]);
    return out;
}

Result<std::string> frozen_color_at(const std::vector<std::shared_ptr<const FrozenDisplay>>& frozen, int64_t x,
                                    int64_t y, const std::optional<std::string>& format) {
    const FrozenDisplay* hit = nullptr;
    // The first display whose rectangle holds the point wins, so overlapping displays resolve in
    // list order.
    for (const auto& d : frozen) {
        const MonitorInfo& m = d->monitor;
        if (x >= m.x && x < int64_t(m.x) + m.width && y >= m.y && y < int64_t(m.y) + m.height) {
            hit = d.get();
            break;
        }
    }
    if (!hit) return AppError::msg("鼠标所在屏幕没有可用的截图");
    const RgbaImage& image = hit->image;
    // Clamping to 1 keeps a zero-sized monitor from dividing by zero.
    const double w = std::max<double>(hit->monitor.width, 1), h = std::max<double>(hit->monitor.height, 1);
    const double dx = double(x - hit->monitor.x), dy = double(y - hit->monitor.y);
    // Points are scaled to picture pixels: a 1440-point-wide monitor with a 2880-pixel image maps
    // dx = 100 to column 200.
    const uint64_t column = uint64_t(std::floor(double(image.width) / w * dx));
    const uint64_t row = uint64_t(std::floor(double(image.height) / h * dy));
    const uint64_t offset = (row * image.width + column) * 4;
    // The column check stops a point past the right edge from wrapping into the next row; the size
    // check covers rows past the bottom.
    if (column >= image.width || offset + 4 > image.pixels.size()) return AppError::msg("取色位置超出截图范围");
    const uint8_t* px = image.pixels.data() + offset;
    char hex[8];
    // Only the first three bytes, taken as red, green and blue, are read; the fourth is ignored.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", px[0], px[1], px[2]);
    if (!format || *format == "hex") return std::string(hex);
    if (*format == "rgb") return hex_to_rgb_text(hex);
    return AppError::msg("不支持的颜色格式");
}

void register_cursor_commands(Registry& registry) {
    registry.add("copy_cursor_color", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto format = c.opt_arg<std::string>("format");
        if (!format) return format.take_error();
        auto pointer = capture::cursor_location();
        if (!pointer) return AppError::msg("无法获取鼠标位置");
        Result<std::string> text = AppError::msg("鼠标所在屏幕没有可用的截图");
        {
            // The shared lock is held only while reading the frozen pictures and is released
            // before the clipboard write.
            std::shared_lock lock(c.state->frozen_screens.lock);
            text = frozen_color_at(c.state->frozen_screens.value, pointer->x, pointer->y, *format);
        }
        if (!text) return text.take_error();
        if (auto copied = clipboard::write_text(*text); !copied) return copied.take_error();
        // The page receives the copied text as a JSON string.
        return Reply::json(nlohmann::json(*text).dump());
    });
    registry.add("crono_marca", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto etapa = c.arg<std::string>("etapa");
        if (!etapa) return etapa.take_error();
        crono::mark(*etapa);
        return Reply::null();
    });
}

}  // namespace quilmark::commands

#pragma once
// Bitmaps of annotation labels, laid out with Pango and drawn with Cairo.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/types.hpp"
#include "encode/anotacion.hpp"

namespace quilmark::encode::texto {

// Largest side and pixel count of a label bitmap.
inline constexpr int32_t kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = 16777216;

// Renders UTF-8 `text` (lines split at '\n', a '\r' before it dropped, no
// empty line after a final '\n') at font size `size` pixels (clamped to
// 1..512) in the opaque colour `rgb`. Width = widest line rounded up + 4,
// line height L = max(ceil(1.5 * size), 1), height = lines * L, each side
// 1..16384; every line's box starts 2 px from the left and 2 + j * L from the
// top. Straight alpha. Nothing when the bitmap would exceed 16,777,216 pixels.
std::optional<RgbaImage> render_text(std::string_view text, int32_t size, anotacion::Rgb rgb);

// The lines `render_text` lays out.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quilmark::encode::texto

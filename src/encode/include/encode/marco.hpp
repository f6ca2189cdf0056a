#pragma once
// The export frame: a margin filled with a plain or graded background, an
// optional soft drop shadow, and the image composited on top.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/types.hpp"

namespace quilmark::encode::marco {

using Pixel = std::array<uint8_t, 4>;  // R, G, B, A (straight)

enum class Background { White, Negro, Gris, Atardecer, Menta };

// Names compare exactly; anything unknown (the empty text included) is white.
Background background_from_name(std::string_view name);
// The fill of canvas pixel (x, y) on a Wc x Hc canvas.
Pixel background_at(Background bg, uint32_t x, uint32_t y, uint32_t wc, uint32_t hc);

// src over dst.
Pixel blend_colors(Pixel src, Pixel dst);

// The framed canvas for a margin of 1..400 pixels: (w + 2m + w mod 2) x
// (h + 2m + h mod 2). A margin of 0 returns the image unchanged.
RgbaImage apply_frame(const RgbaImage& image, uint32_t margin, Background background, bool shadow);

// Shadow offset and radius for margin m.
int32_t shadow_offset(uint32_t margin);
float shadow_radius(uint32_t margin);

}  // namespace quilmark::encode::marco

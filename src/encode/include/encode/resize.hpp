#pragma once
// Lanczos3 resizing (libvips) of straight-alpha RGBA images.
#include <cstdint>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode::resize {

// Resizes `image` to exactly width x height (both at least 1) with a Lanczos
// filter of radius 3; all four channels are filtered alike.
quilmark::Result<quilmark::RgbaImage> lanczos3(const quilmark::RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace quilmark::encode::resize

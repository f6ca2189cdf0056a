#pragma once
// Pictures for tests, made pixel by pixel.
#include <cstdint>

#include "core/types.hpp"

namespace test_support {

// A `w` x `h` picture whose pixels `paint(x, y, rgba)` sets, row by row from
// the top.
template <typename Paint>
quilmark::RgbaImage painted_image(uint32_t w, uint32_t h, Paint paint) {
    quilmark::RgbaImage img(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) paint(x, y, img.at(x, y));
    return img;
}

}  // namespace test_support

// The frame around an exported image. Float steps are kept in 32 bits and
// compiled without fused multiply-add.
#include "encode/marco.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace quilmark::encode::marco {

Background background_from_name(std::string_view name) {
    // The names must match exactly, so "Negro" with a capital falls through to White.
    if (name == "negro") return Background::Negro;
    if (name == "gris") return Background::Gris;
    if (name == "atardecer") return Background::Atardecer;
    if (name == "menta") return Background::Menta;
    return Background::White;
}

namespace {
// Runs f(y0, y1) over row bands on the parallel work pool; every row is
// computed alone, so the result does not depend on the split.
template <class F>
void for_rows(uint32_t rows, F&& f) {
    // The grain is 16 rows, so each task handles at least 16 rows where the range allows it.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, rows, 16),
                      [&](const tbb::blocked_range<uint32_t>& r) { f(r.begin(), r.end()); });
}

uint8_t channel(float v) {
    // Truncated to an integer and limited to 0..255.
    const float t = std::trunc(v);
    // For example, 116 - 31 * 0.5 = 100.5 becomes 100.
    return uint8_t(t < 0.0f ? 0.0f : (t > 255.0f ? 255.0f : t));
}
}  // namespace

Pixel background_at(Background bg, uint32_t x, uint32_t y, uint32_t wc, uint32_t hc) {
    switch (bg) {
        case Background::White: return {255, 255, 255, 255};
        case Background::Negro: return {18, 18, 20, 255};
        case Background::Gris: return {232, 232, 234, 255};
        case Background::Atardecer:
        case Background::Menta: {
            // t grows from 0 at the top-left corner towards 1 at the bottom-right. On a 10 x 6
            // canvas, pixel (9, 5) gives 14 / 16 = 0.875. The max with 1 avoids division by zero
            // on a 0 x 0 canvas.
            const float t = float(uint64_t(x) + y) / float(std::max<uint64_t>(uint64_t(wc) + hc, 1));
            if (bg == Background::Atardecer)
                return {channel(88.0f + 80.0f * t), channel(116.0f - 31.0f * t), channel(245.0f - 28.0f * t), 255};
            return {channel(34.0f + 22.0f * t), channel(197.0f - 65.0f * t), channel(152.0f + 80.0f * t), 255};
        }
    }
    return {255, 255, 255, 255};
}

// With a = 255 the source is returned with its own alpha, and with a = 0 the destination is
// returned unchanged. Otherwise the destination counts as opaque and alpha comes out 255. For
// example, src 200 at a = 128 over dst 0 gives 25600 / 255 = 100.
Pixel blend_colors(Pixel src, Pixel dst) {
    const uint32_t a = src[3];
    if (a == 255) return src;
    if (a == 0) return dst;
    Pixel out;
    for (int c = 0; c < 3; ++c) out[size_t(c)] = uint8_t((src[size_t(c)] * a + dst[size_t(c)] * (255 - a)) / 255);
    out[3] = 255;
    return out;
}

// For example, margin 10 gives round(2.2) = 2, and margin 400 gives 88.
int32_t shadow_offset(uint32_t margin) { return int32_t(std::round(0.22f * float(margin))); }

// Never below 1. For example, margin 10 gives 4.5.
float shadow_radius(uint32_t margin) { return std::max(0.45f * float(margin), 1.0f); }

RgbaImage apply_frame(const RgbaImage& image, uint32_t margin, Background background, bool shadow) {
    if (margin == 0) return image;
    const uint32_t w = image.width, h = image.height, m = margin;
    // An odd side gains one pixel at the right or bottom. For example, w = 5, m = 10 gives 26,
    // while the image still starts at (m, m).
    const uint32_t wc = w + 2 * m + (w % 2), hc = h + 2 * m + (h % 2);
    RgbaImage canvas(wc, hc, PixelBytes(size_t(wc) * hc * 4));
    for_rows(hc, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < wc; ++x) {
                const Pixel p = background_at(background, x, y, wc, hc);
                std::copy(p.begin(), p.end(), canvas.at(x, y));
            }
    });
    if (shadow && wc > 0 && hc > 0) {
        const int64_t off = shadow_offset(m);
        const float R = shadow_radius(m);
        // The shadow covers the image's own columns, shifted down by `off` rows.
        const int64_t left = m, right = int64_t(m) + w - 1, top = int64_t(m) + off, bottom = int64_t(m) + off + h - 1;
        for_rows(hc, [&](uint32_t y0, uint32_t y1) {
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = 0; x < wc; ++x) {
                    // Each distance is measured outside the rectangle and is zero inside it, so
                    // pixels inside get the full darkness.
                    const int64_t dx = std::max<int64_t>({left - x, int64_t(x) - right, 0});
                    const int64_t dy = std::max<int64_t>({top - y, int64_t(y) - bottom, 0});
                    const float d = std::sqrt(float(dx * dx + dy * dy));
                    if (!(d < R)) continue;
                    // At d = 0 this is floor(0.42 * 255) = floor(107.1) = 107, falling linearly to
                    // 0 at d = R.
                    const float alpha = std::floor((1.0f - d / R) * 0.42f * 255.0f);
                    const Pixel black{0, 0, 0, uint8_t(std::min(alpha, 255.0f))};
                    uint8_t* p = canvas.at(x, y);
                    const Pixel out = blend_colors(black, Pixel{p[0], p[1], p[2], p[3]});
                    std::copy(out.begin(), out.end(), p);
                }
        });
    }
    // The three passes run one after another: background, then shadow, then image. The image is
    // drawn last, so its transparent pixels show the shadow and background beneath.
    for_rows(h, [&](uint32_t j0, uint32_t j1) {
        for (uint32_t j = j0; j < j1; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const uint8_t* s = image.at(i, j);
                uint8_t* d = canvas.at(m + i, m + j);
                const Pixel out = blend_colors(Pixel{s[0], s[1], s[2], s[3]}, Pixel{d[0], d[1], d[2], d[3]});
                std::copy(out.begin(), out.end(), d);
            }
    });
    return canvas;
}

}  // namespace quilmark::encode::marco

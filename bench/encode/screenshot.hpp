/*
 * Builds a synthetic RGBA desktop picture for the encode and export benchmarks. It paints a
 * gradient, covers it with flat rectangles through fill, blends rendered text bitmaps in through
 * paste, and finishes with a smooth noisy region. Every step writes into one image, so later steps
 * cover earlier ones. The noise comes from a fixed seed, so it repeats from call to call.
 */
#pragma once
// A synthetic 3840x2160 desktop screenshot: flat window chrome, text lines,
// gradients, and a photo-like region with smooth detail and sensor noise.
#include <cmath>
#include <cstdint>
#include <random>

#include "core/types.hpp"
#include "encode/texto.hpp"

namespace bench_support {

// Paints the half-open rectangle [x0,x1) by [y0,y1) opaque, clipped to the image, so a rectangle
// may reach past the image's edge.
inline void fill(quilmark::RgbaImage& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g,
                 uint8_t b) {
    for (uint32_t y = y0; y < y1 && y < img.height; ++y)
        for (uint32_t x = x0; x < x1 && x < img.width; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

// Blends bmp over img at (ox, oy) by the bitmap's alpha and leaves the destination alpha
// untouched; e.g. source 30 at alpha 128 over 250 gives (3840 + 31750) / 255 = 139. Bitmap pixels
// past the image edge are dropped.
inline void paste(quilmark::RgbaImage& img, const quilmark::RgbaImage& bmp, uint32_t ox, uint32_t oy) {
    for (uint32_t y = 0; y < bmp.height && oy + y < img.height; ++y)
        for (uint32_t x = 0; x < bmp.width && ox + x < img.width; ++x) {
            const uint8_t* s = bmp.at(x, y);
            uint8_t* d = img.at(ox + x, oy + y);
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * s[3] + d[c] * (255 - s[3])) / 255);
        }
}

inline quilmark::RgbaImage screenshot(uint32_t w = 3840, uint32_t h = 2160) {
    quilmark::RgbaImage img(w, h);
    // Desktop gradient.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            // The multiplication happens before the integer division; e.g. x = w/2 gives red 30 +
            // 60*1920/3840 = 60.
            p[0] = uint8_t(30 + 60 * x / w), p[1] = uint8_t(60 + 80 * y / h), p[2] = uint8_t(120 + 100 * (x + y) / (w + h));
            p[3] = 255;
        }
    // Top bar and two windows with title bars, sidebars and text.
    fill(img, 0, 0, w, 48, 36, 36, 40);
    fill(img, 80, 120, 2200, 1900, 250, 250, 252);
    fill(img, 80, 120, 2200, 180, 222, 222, 226);
    fill(img, 80, 180, 480, 1900, 242, 242, 245);
    auto line = quilmark::encode::texto::render_text(
        "The quick brown fox jumps over the lazy dog 0123456789 — settings, export, capture", 22, {30, 30, 34});
    auto small = quilmark::encode::texto::render_text("Documents  Pictures  Downloads  Music", 18, {60, 60, 70});
    // Body text goes every 36 px, and the small line goes only where y % 72 == 20, i.e. on every
    // other row starting at y = 236.
    for (uint32_t y = 200; y < 1880; y += 36) {
        if (line) paste(img, *line, 520, y);
        if (small && y % 72 == 20) paste(img, *small, 100, y);
    }
    fill(img, 2300, 300, 3760, 2000, 20, 20, 24);
    // Photo-like region: smooth shapes plus noise.
    std::mt19937 rng(42);
    // Each channel gets its own draw of normal noise with a standard deviation of 6, clamped to
    // 0..255.
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (uint32_t y = 400; y < 1900; ++y)
        for (uint32_t x = 2350; x < 3700; ++x) {
            float fx = float(x) / 180.0f, fy = float(y) / 140.0f;
            // base swings around 128 by up to 100 (60 + 40), so with the channel offsets and the
            // noise the clamp trims the extremes.
            float base = 128 + 60 * std::sin(fx) * std::cos(fy) + 40 * std::sin(fx * 0.37f + fy * 0.61f);
            uint8_t* p = img.at(x, y);
            auto clamp = [](float v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(base + 30 + noise(rng));
            p[1] = clamp(base * 0.8f + noise(rng));
            p[2] = clamp(base * 0.6f + 20 + noise(rng));
        }
    return img;
}

}  // namespace bench_support

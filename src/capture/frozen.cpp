/*
 * Image work on frozen display captures, where MonitorInfo gives a display's place and size in
 * points and its RgbaImage may hold more pixels per point. crop_frozen_region maps a point region
 * to one display's pixels. combine_frozen stitches every display onto one canvas at the largest
 * scale, using resize_linear. to_xrgb32 and encode_bmp repack pixels for drawing and export.
 * find_frozen looks a display up by monitor id.
 */
#include "capture/frozen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "capture/freeze.hpp"

namespace quilmark::capture {

namespace {

// llround sends halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t round_half_away(double v) { return int64_t(std::llround(v)); }

// Half-open: the right and bottom edges belong to the next display.
bool holds(const MonitorInfo& d, int64_t px, int64_t py) {
    return int64_t(d.x) <= px && px < int64_t(d.x) + int64_t(d.width) && int64_t(d.y) <= py &&
           py < int64_t(d.y) + int64_t(d.height);
}

// Zero when the rectangles only touch or are apart.
int64_t overlap_area(const MonitorInfo& d, const Rect& r) {
    const int64_t w = std::min<int64_t>(int64_t(r.x) + r.width, int64_t(d.x) + d.width) - std::max<int64_t>(r.x, d.x);
    const int64_t h = std::min<int64_t>(int64_t(r.y) + r.height, int64_t(d.y) + d.height) - std::max<int64_t>(r.y, d.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Both writers store little-endian, as the BMP header needs.
void put_u16(std::string& out, size_t at, uint16_t v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char(v >> 8);
}
void put_u32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

Result<RgbaImage> crop_frozen_region(const FrozenList& frozen, const Rect& region) {
    if (frozen.empty()) return AppError::msg("no hay pantalla congelada");
    // The halving is integer: a width of 5 puts the centre at x + 2.
    const int64_t cx = int64_t(region.x) + int64_t(region.width / 2);
    const int64_t cy = int64_t(region.y) + int64_t(region.height / 2);
    // The display holding the centre; when none does (the region reaches
    // past the outer edge), the one it overlaps most, else the first.
    const FrozenDisplay* display = nullptr;
    for (const auto& f : frozen)
        if (holds(f->monitor, cx, cy)) {
            display = f.get();
            break;
        }
    if (!display) {
        int64_t best = 0;
        for (const auto& f : frozen) {
            const int64_t area = overlap_area(f->monitor, region);
            if (area > best) {
                best = area;
                display = f.get();
            }
        }
    }
    // Reached only when no display overlaps the region; the clipping below then reports it as
    // outside.
    if (!display) display = frozen.front().get();
    const MonitorInfo& m = display->monitor;
    const RgbaImage& image = display->image;
    const auto outside = [] { return AppError::msg("la selección queda fuera de la pantalla"); };

    // The part of the region on the display, in points relative to it.
    const int64_t left = std::max<int64_t>(region.x, m.x) - m.x;
    const int64_t top = std::max<int64_t>(region.y, m.y) - m.y;
    const int64_t right = std::min<int64_t>(int64_t(region.x) + region.width, int64_t(m.x) + m.width) - m.x;
    const int64_t bottom = std::min<int64_t>(int64_t(region.y) + region.height, int64_t(m.y) + m.height) - m.y;
    if (right <= left || bottom <= top) return outside();

    // A zero-sized monitor counts as one point wide, which avoids dividing by zero.
    const double sx = double(image.width) / double(m.width == 0 ? 1 : m.width);
    const double sy = double(image.height) / double(m.height == 0 ? 1 : m.height);
    const int64_t x0 = std::clamp<int64_t>(round_half_away(sx * double(left)), 0, image.width);
    const int64_t y0 = std::clamp<int64_t>(round_half_away(sy * double(top)), 0, image.height);
    // The end is the start plus the rounded size, not the rounded end: with sx 1.5, left 1 and
    // width 3, x0 is 2 and x1 is 2 + 5 = 7, five pixels, where rounding the end would give 6 and
    // only four.
    const int64_t x1 = std::clamp<int64_t>(x0 + round_half_away(sx * double(right - left)), 0, image.width);
    const int64_t y1 = std::clamp<int64_t>(y0 + round_half_away(sy * double(bottom - top)), 0, image.height);
    if (x1 <= x0 || y1 <= y0) return outside();

    RgbaImage out;
    out.width = uint32_t(x1 - x0);
    out.height = uint32_t(y1 - y0);
    out.pixels.resize(size_t(out.width) * out.height * 4);
    // Rows side by side: a display-sized copy is mostly the first touch of
    // fresh memory, which the threads share out.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, out.height, 64), [&](const tbb::blocked_range<uint32_t>& rows) {
        for (uint32_t row = rows.begin(); row < rows.end(); ++row)
            std::memcpy(out.row(row), image.at(uint32_t(x0), uint32_t(y0) + row), out.stride());
    });
    return out;
}

Result<std::shared_ptr<const FrozenDisplay>> find_frozen(const FrozenList& frozen, uint32_t monitor_id) {
    for (const auto& f : frozen)
        if (f->monitor.id == monitor_id) return f;
    return AppError::msg("el monitor " + std::to_string(monitor_id) + " no tiene captura congelada");
}

// Each channel is multiplied by keep/255 with rounding, through a 256-entry table: keep 255 leaves
// values unchanged, and keep 128 turns 255 into 128. Alpha is dropped and written as 0xff. stride
// is in bytes, so output rows may be padded.
void to_xrgb32(const RgbaImage& image, uint8_t* out, size_t stride, uint8_t keep) {
    uint8_t scaled[256];
    for (uint32_t c = 0; c < 256; ++c) scaled[c] = uint8_t((c * keep + 127) / 255);
    // Rows side by side: at 3840x2160 one processor needs tens of
    // milliseconds, on the way to the overlay being shown.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, image.height, 64), [&](const tbb::blocked_range<uint32_t>& rows) {
        for (uint32_t y = rows.begin(); y < rows.end(); ++y) {
            const uint8_t* src = image.row(y);
            auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * stride);
            for (uint32_t x = 0; x < image.width; ++x, src += 4)
                dst[x] = 0xff000000u | uint32_t(scaled[src[0]]) << 16 | uint32_t(scaled[src[1]]) << 8 | scaled[src[2]];
        }
    });
}

// A 14-byte file header plus a 40-byte info header, then 32-bit pixels. The height is positive, so
// rows are stored bottom-up, and each pixel is written with bytes 0 and 2 swapped.
std::string encode_bmp(const RgbaImage& image) {
    const size_t data = size_t(image.width) * image.height * 4;
    std::string out(54 + data, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, uint32_t(54 + data));
    put_u32(out, 10, 54);
    put_u32(out, 14, 40);
    put_u32(out, 18, image.width);
    put_u32(out, 22, image.height);
    put_u16(out, 26, 1);
    put_u16(out, 28, 32);
    // The remaining offsets 38 and 42 are the header's horizontal and vertical resolution fields.
    put_u32(out, 34, uint32_t(data));
    put_u32(out, 38, 2835);
    put_u32(out, 42, 2835);
    char* dst = out.data() + 54;
    for (uint32_t y = image.height; y-- > 0;) {
        const uint8_t* src = image.row(y);
        for (uint32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
            dst[0] = char(src[2]);
            dst[1] = char(src[1]);
            dst[2] = char(src[0]);
            dst[3] = char(src[3]);
        }
    }
    return out;
}

namespace {

struct Tap {
    uint32_t a = 0, b = 0;
    float wb = 0;  // weight of b; a gets 1 - wb
};

// Centre-aligned mapping: with source 4 and target 2 the ratio is 2, so i 0 samples 0.5 (pixels 0
// and 1, half each) and i 1 samples 2.5. Clamping pins the edges when enlarging. Needs source
// above zero, which resize_linear ensures.
std::vector<Tap> linear_taps(uint32_t source, uint32_t target) {
    std::vector<Tap> taps(target);
    const double ratio = double(source) / double(target);
    for (uint32_t i = 0; i < target; ++i) {
        double s = (double(i) + 0.5) * ratio - 0.5;
        s = std::clamp(s, 0.0, double(source - 1));
        const auto a = uint32_t(std::floor(s));
        taps[i] = Tap{a, std::min(a + 1, source - 1), float(s - a)};
    }
    return taps;
}

}  // namespace

RgbaImage resize_linear(const RgbaImage& image, uint32_t width, uint32_t height) {
    // Same size returns a copy without sampling.
    if (width == image.width && height == image.height) return image;
    RgbaImage out(width, height);
    // Any zero dimension returns the newly made image unsampled.
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    const auto xs = linear_taps(image.width, width);
    const auto ys = linear_taps(image.height, height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* r0 = image.row(ys[y].a);
        const uint8_t* r1 = image.row(ys[y].b);
        const float wy = ys[y].wb;
        uint8_t* dst = out.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const Tap& t = xs[x];
            for (int c = 0; c < 4; ++c) {
                const float top = float(r0[t.a * 4 + c]) * (1 - t.wb) + float(r0[t.b * 4 + c]) * t.wb;
                const float bot = float(r1[t.a * 4 + c]) * (1 - t.wb) + float(r1[t.b * 4 + c]) * t.wb;
                // Adding 0.5 before the integer conversion rounds to nearest.
                dst[x * 4 + c] = uint8_t(std::clamp(top * (1 - wy) + bot * wy + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

// The canvas spans the point bounding box of all displays at the largest pixels-per-point, never
// below 1. Two 1920x1080 displays side by side, one captured 3840 wide, give scale 2 and a
// 7680x2160 canvas.
Result<std::pair<RgbaImage, Rect>> combine_frozen(const FrozenList& frozen) {
    if (frozen.empty()) return AppError::msg("No screens available");
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    double scale = 1.0;
    for (const auto& f : frozen) {
        const MonitorInfo& m = f->monitor;
        left = std::min<int64_t>(left, m.x);
        top = std::min<int64_t>(top, m.y);
        right = std::max<int64_t>(right, int64_t(m.x) + m.width);
        bottom = std::max<int64_t>(bottom, int64_t(m.y) + m.height);
        scale = std::max(scale, double(f->image.width) / double(m.width == 0 ? 1 : m.width));
    }
    const int64_t width = round_half_away(scale * double(right - left));
    const int64_t height = round_half_away(scale * double(bottom - top));
    // The product is formed in 64 bits and checked against kMaxCapturePixels before anything is
    // allocated.
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxCapturePixels)
        return AppError::msg("Combined screenshot is too large");
    RgbaImage canvas{uint32_t(width), uint32_t(height)};
    for (const auto& f : frozen) {
        const MonitorInfo& m = f->monitor;
        const auto tw = uint32_t(round_half_away(scale * m.width));
        const auto th = uint32_t(round_half_away(scale * m.height));
        const RgbaImage scaled = resize_linear(f->image, tw, th);
        const int64_t ox = round_half_away(scale * double(m.x - left));
        const int64_t oy = round_half_away(scale * double(m.y - top));
        for (uint32_t y = 0; y < scaled.height; ++y) {
            const int64_t cy = oy + y;
            if (cy < 0 || cy >= height) continue;
            for (uint32_t x = 0; x < scaled.width; ++x) {
                const int64_t cx = ox + x;
                if (cx < 0 || cx >= width) continue;
                const uint8_t* s = scaled.at(x, y);
                uint8_t* d = canvas.at(uint32_t(cx), uint32_t(cy));
                // Transparent pixels are skipped and opaque ones copied; the rest are blended
                // source-over onto what is there. Where displays overlap, later ones in the list
                // win.
                if (s[3] == 0) continue;
                if (s[3] == 255) {
                    std::memcpy(d, s, 4);
                    continue;
                }
                const double as = s[3] / 255.0, ad = d[3] / 255.0;
                const double a = as + ad - as * ad;
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(std::clamp((s[c] * as + d[c] * ad * (1 - as)) / a, 0.0, 255.0));
                d[3] = uint8_t(std::clamp(a * 255.0, 0.0, 255.0));
            }
        }
    }
    // Also returns the point-space rectangle the canvas covers.
    return std::pair<RgbaImage, Rect>(std::move(canvas),
                                      Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)});
}

}  // namespace quilmark::capture

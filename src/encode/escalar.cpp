// Exact-size scaling in fixed point. Rows are independent and spread over the
// parallel work pool; the result does not depend on the split.
#include "encode/escalar.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quilmark::encode::escalar {

namespace {
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// NaN maps to 0, since converting NaN to an integer is undefined.
int64_t round_i64(float v) {
    if (std::isnan(v)) return 0;
    return int64_t(std::round(v));
}

// Splits 0..rows into TBB chunks and calls f(begin, end) for each; f must write only its own
// output rows, as both row functions below do.
template <class F>
void for_rows(uint32_t rows, F&& f) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, rows),
                      [&](const tbb::blocked_range<uint32_t>& r) { f(r.begin(), r.end()); });
}
}  // namespace

// Orders each pair of corners and clamps them to 0..1, so a swapped or out-of-range crop becomes a
// valid box.
Recorte normalize_crop(const Recorte& r) {
    return Recorte{clamp01(std::min(r.x1, r.x2)), clamp01(std::min(r.y1, r.y2)), clamp01(std::max(r.x1, r.x2)),
                   clamp01(std::max(r.y1, r.y2))};
}

PixelRect crop_to_pixels(const Recorte& raw, uint32_t width, uint32_t height) {
    const Recorte c = normalize_crop(raw);
    // Maps the fraction pair (a, b) onto 0..size, keeping pos at most size - 1 and len at least 1,
    // so a non-empty axis always gives a non-empty span inside it. Example with size 100: a = b =
    // 1.0 gives pos = min(100, 99) = 99 and len 1; a = 0.25, b = 0.5 gives pos 25 and len 25.
    auto axis = [](float a, float b, uint32_t size, uint32_t& pos, uint32_t& len) {
        if (size == 0) {
            pos = 0;
            len = 0;
            return;
        }
        pos = uint32_t(std::min<int64_t>(round_i64(a * float(size)), int64_t(size) - 1));
        const int64_t diff = std::max<int64_t>(round_i64(b * float(size)) - int64_t(pos), 0);
        len = uint32_t(std::min<int64_t>(int64_t(size) - pos, std::max<int64_t>(diff, 1)));
    };
    PixelRect out;
    axis(c.x1, c.x2, width, out.x, out.width);
    axis(c.y1, c.y2, height, out.y, out.height);
    return out;
}

// r must lie inside image, as crop_to_pixels ensures; each row is copied as width * 4 bytes.
RgbaImage crop(const RgbaImage& image, const PixelRect& r) {
    RgbaImage out(r.width, r.height);
    for (uint32_t y = 0; y < r.height; ++y)
        std::memcpy(out.row(y), image.at(r.x, r.y + y), size_t(r.width) * 4);
    return out;
}

// For each target index, gives the two source indices and the weight of the second out of 65536,
// in 16.16 fixed point with pixel centres aligned. Example 2 to 4: step is 32768; i = 1 gives p =
// 49152 - 32768 = 16384, so i0 = 0, i1 = 1 and f = 16384 (a quarter); i = 0 gives a negative p
// clamped to 0.
std::vector<AxisSample> index_tables(uint32_t source, uint32_t target) {
    std::vector<AxisSample> t(target);
    if (source == 0 || target == 0) return t;
    const uint64_t step = (uint64_t(source) << 16) / target;
    for (uint32_t i = 0; i < target; ++i) {
        const int64_t p = std::max<int64_t>(int64_t(((2 * uint64_t(i) + 1) * step) / 2) - 32768, 0);
        const uint32_t i0 = uint32_t(std::min<int64_t>(p >> 16, int64_t(source) - 1));
        t[i] = AxisSample{i0, std::min(i0 + 1, source - 1), uint32_t(p & 0xffff)};
    }
    return t;
}

// For each target pixel, gives the source range it covers and each source pixel's share out of
// 65536. Example 3 to 2: scale is 1.5, and target 0 covers 0..1.5, whose shares of 1 and 0.5 give
// 43691 and 21845.
std::vector<AreaSpan> area_weights(uint32_t source, uint32_t target) {
    std::vector<AreaSpan> spans(target);
    if (source == 0 || target == 0) return spans;
    const double scale = double(source) / double(target);
    for (uint32_t o = 0; o < target; ++o) {
        const double start = double(o) * scale;
        const uint32_t first = uint32_t(std::min<double>(std::floor(start), double(source - 1)));
        const double end = std::min(start + scale, double(source));
        const uint32_t last = uint32_t(std::clamp<double>(std::ceil(end), double(first) + 1, double(source)));
        // Keeps the division below finite should the span be zero.
        const double span = std::max(end - start, 0x1p-52);
        AreaSpan& s = spans[o];
        s.first = first;
        int64_t sum = 0;
        for (uint32_t k = first; k < last; ++k) {
            const double part = std::max(std::min(end, double(k) + 1) - std::max(start, double(k)), 0.0);
            const int64_t w = int64_t(std::round(part / span * 65536.0));
            s.weights.push_back(uint32_t(w));
            sum += w;
        }
        // The largest weight (the last of equals) takes up the difference.
        size_t big = 0;
        for (size_t i = 0; i < s.weights.size(); ++i)
            if (s.weights[i] >= s.weights[big]) big = i;
        // Rounded shares need not sum to 65536: three thirds give 21845 each, 65535 in all, so the
        // last of them becomes 21846.
        s.weights[big] = uint32_t(std::max<int64_t>(int64_t(s.weights[big]) + (65536 - sum), 0));
    }
    return spans;
}

void upscale_rows(const RgbaImage& src, RgbaImage& dst, const std::vector<AxisSample>& xs,
                  const std::vector<AxisSample>& ys, uint32_t y0, uint32_t y1) {
    // Bilinear blend that mixes two neighbours across and then the two rows, with weights out of
    // 65536; each stage truncates.
    for (uint32_t j = y0; j < y1; ++j) {
        const AxisSample& sy = ys[j];
        const uint8_t* r0 = src.row(sy.i0);
        const uint8_t* r1 = src.row(sy.i1);
        uint8_t* out = dst.row(j);
        const uint64_t fy = sy.f, gy = 65536 - fy;
        for (uint32_t i = 0; i < dst.width; ++i) {
            const AxisSample& sx = xs[i];
            const uint64_t fx = sx.f, gx = 65536 - fx;
            const uint8_t* a = r0 + size_t(sx.i0) * 4;
            const uint8_t* b = r0 + size_t(sx.i1) * 4;
            const uint8_t* c = r1 + size_t(sx.i0) * 4;
            const uint8_t* d = r1 + size_t(sx.i1) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                const uint64_t top = (gx * a[ch] + fx * b[ch]) >> 16;
                const uint64_t bottom = (gx * c[ch] + fx * d[ch]) >> 16;
                out[4 * i + ch] = uint8_t((top * gy + bottom * fy) >> 16);
            }
        }
    }
}

void downscale_rows(const RgbaImage& src, RgbaImage& dst, const std::vector<AreaSpan>& xs,
                    const std::vector<AreaSpan>& ys, uint32_t y0, uint32_t y1) {
    for (uint32_t q = y0; q < y1; ++q) {
        const AreaSpan& sy = ys[q];
        uint8_t* out = dst.row(q);
        for (uint32_t o = 0; o < dst.width; ++o) {
            const AreaSpan& sx = xs[o];
            uint64_t acc[4] = {0, 0, 0, 0};
            for (size_t j = 0; j < sy.weights.size(); ++j) {
                const uint64_t wy = sy.weights[j];
                const uint8_t* p = src.at(sx.first, sy.first + uint32_t(j));
                for (size_t i = 0; i < sx.weights.size(); ++i, p += 4) {
                    const uint64_t w = wy * sx.weights[i];
                    acc[0] += w * p[0];
                    acc[1] += w * p[1];
                    acc[2] += w * p[2];
                    acc[3] += w * p[3];
                }
            }
            // The x and y weights each sum to 65536, so their products sum to 2^32. Adding 2^31
            // before the shift rounds to nearest, and the min caps the result at 255.
            for (int ch = 0; ch < 4; ++ch)
                out[4 * o + ch] = uint8_t(std::min<uint64_t>((acc[ch] + (uint64_t(1) << 31)) >> 32, 255));
        }
    }
}

RgbaImage upscale(const RgbaImage& image, uint32_t tw, uint32_t th) {
    if (image.width == tw && image.height == th) return image;
    // An empty source has nothing to sample, so a fresh image of the target size is returned.
    if (image.width == 0 || image.height == 0) return RgbaImage(tw, th);
    const auto xs = index_tables(image.width, tw);
    const auto ys = index_tables(image.height, th);
    RgbaImage out(tw, th);
    for_rows(th, [&](uint32_t a, uint32_t b) { upscale_rows(image, out, xs, ys, a, b); });
    return out;
}

RgbaImage downscale(const RgbaImage& image, uint32_t tw, uint32_t th) {
    // An empty source or a zero target returns the input unchanged, so the result then keeps the
    // input's size rather than tw x th.
    if ((image.width == tw && image.height == th) || image.width == 0 || image.height == 0 || tw == 0 || th == 0)
        return image;
    const auto xs = area_weights(image.width, tw);
    const auto ys = area_weights(image.height, th);
    RgbaImage out(tw, th);
    for_rows(th, [&](uint32_t a, uint32_t b) { downscale_rows(image, out, xs, ys, a, b); });
    return out;
}

RgbaImage resize_to(const RgbaImage& image, uint32_t tw, uint32_t th) {
    const uint32_t cw = image.width, ch = image.height;
    if (tw == cw && th == ch) return image;
    if (tw >= cw && th >= ch) return upscale(image, tw, th);
    if (tw <= cw && th <= ch) return downscale(image, tw, th);
    // Mixed case: shrink the axis that gets smaller, then enlarge the other. Example: 100x50 to
    // 50x100 is downscaled to 50x50, then upscaled to 50x100.
    return upscale(downscale(image, std::min(tw, cw), std::min(th, ch)), tw, th);
}

}  // namespace quilmark::encode::escalar

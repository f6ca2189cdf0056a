#pragma once
// Crop rectangles and exact-size resizing of the editor's export: area
// averaging when shrinking, bilinear when enlarging, in fixed point.
#include <cstdint>
#include <vector>

#include "core/types.hpp"

namespace quilmark::encode::escalar {

// A crop in fractions of the image, corners in any order.
struct Recorte {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const Recorte&) const = default;
};

struct PixelRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Orders the corners and clamps them to 0..1.
Recorte normalize_crop(const Recorte& r);
// The pixel rectangle of a crop inside a W x H image; at least one pixel of a
// non-empty image.
PixelRect crop_to_pixels(const Recorte& r, uint32_t width, uint32_t height);
// Copies the rectangle (which must lie inside the image) out.
RgbaImage crop(const RgbaImage& image, const PixelRect& r);

// Exactly tw x th: unchanged, enlarged, shrunk, or shrunk on one axis first
// and then enlarged on the other.
RgbaImage resize_to(const RgbaImage& image, uint32_t tw, uint32_t th);
RgbaImage upscale(const RgbaImage& image, uint32_t tw, uint32_t th);
RgbaImage downscale(const RgbaImage& image, uint32_t tw, uint32_t th);

// Bilinear sampling of one axis: neighbours i0, i1 and the 16-bit fraction.
struct AxisSample {
    uint32_t i0 = 0, i1 = 0, f = 0;
    bool operator==(const AxisSample&) const = default;
};
std::vector<AxisSample> index_tables(uint32_t source, uint32_t target);

// Area weights of one output index: source indices first.. with weights that
// sum to 65536.
struct AreaSpan {
    uint32_t first = 0;
    std::vector<uint32_t> weights;
};
std::vector<AreaSpan> area_weights(uint32_t source, uint32_t target);

// Output rows y0..y1-1 of the enlarged / shrunk image.
void upscale_rows(const RgbaImage& src, RgbaImage& dst, const std::vector<AxisSample>& xs,
                  const std::vector<AxisSample>& ys, uint32_t y0, uint32_t y1);
void downscale_rows(const RgbaImage& src, RgbaImage& dst, const std::vector<AreaSpan>& xs,
                    const std::vector<AreaSpan>& ys, uint32_t y0, uint32_t y1);

}  // namespace quilmark::encode::escalar

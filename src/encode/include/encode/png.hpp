#pragma once
// PNG bytes and files: colour type 6 (RGBA), 8 bits, no interlacing, no
// ancillary chunks, filter Up on every row (None where a band opens).
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode::png {

// Encodes `image`. `fast` trades size for speed (zlib level 1) for images the
// program reads back or shows at once; otherwise zlib level 6 for kept files.
// Rows are compressed in parallel strips into one zlib stream.
quilmark::Result<std::vector<uint8_t>> encode_png(const quilmark::RgbaImage& image, bool fast);

// The whole PNG and, cut from the same compressed data, `bands` PNGs of
// consecutive row ranges (band k holds rows [k*h/bands, (k+1)*h/bands)), each
// one a complete image of its own, so that they can be decoded apart and side
// by side. Rows that open a band use filter None. No bands are made when
// `bands` is below 2 or above the image's height.
struct BandedPng {
    std::vector<uint8_t> whole;
    std::vector<std::vector<uint8_t>> bands;
};
quilmark::Result<BandedPng> encode_png_banded(const quilmark::RgbaImage& image, bool fast, uint32_t bands);

// The same image with libpng alone, on the calling thread (reference encoder
// for tests and benchmarks). `level` is the zlib level.
quilmark::Result<std::vector<uint8_t>> encode_png_libpng(const quilmark::RgbaImage& image, int level);

// Writes `image` as a PNG file at `path`, first resized to
// (max(width, 1), max(height, 1)) with Lanczos3 when that differs from its
// size. Missing parent folders are created. An existing file is replaced
// whole, or kept as it was when the write fails.
// `fast` trades file size for speed (the pixels are the same).
quilmark::Status write_png_file(const std::filesystem::path& path, const quilmark::RgbaImage& image, uint32_t width,
                                uint32_t height, bool fast = false);

// Upper bounds for decoding untrusted PNG data; 0 means unlimited.
struct DecodeLimits {
    uint32_t max_width = 0;
    uint32_t max_height = 0;
    uint64_t max_bytes = 0;  // decoded 8-bit RGBA bytes
};

// Decodes any PNG to 8-bit straight RGBA.
quilmark::Result<quilmark::RgbaImage> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

}  // namespace quilmark::encode::png

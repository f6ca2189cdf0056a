#pragma once
// Baseline JPEG (JFIF, 8-bit YCbCr, 4:4:4, standard tables).
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode::jpg {

// Quality as given (0..255) to the 1..100 the encoder uses: 0 counts as 1,
// anything above 100 as 100.
int clamp_quality(int quality);

// Alpha flattened onto white: ((255 - a) * 255 + a * c) / 255 per channel.
std::vector<uint8_t> flatten_on_white(const quilmark::RgbaImage& image);

// Encodes `image` in memory (alpha flattened onto white).
quilmark::Result<std::vector<uint8_t>> encode_jpeg(const quilmark::RgbaImage& image, int quality);

// Writes `image` as a JPEG file at `path`, first resized to
// (max(width, 1), max(height, 1)) with Lanczos3 when that differs from its
// size. Missing parent folders are created.
quilmark::Status write_jpeg(const std::filesystem::path& path, const quilmark::RgbaImage& image, uint32_t width,
                            uint32_t height, int quality);

// Decodes a JPEG to 8-bit RGBA (alpha 255); one beyond kMaxDecodedBytes
// (encode/decode.hpp) is refused before its pixels are allocated.
quilmark::Result<quilmark::RgbaImage> decode_jpeg(std::span<const uint8_t> bytes);

}  // namespace quilmark::encode::jpg

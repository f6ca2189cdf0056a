#pragma once
// Decoding with the format recognised from the content (magic bytes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode {

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Webp, Tiff };

// The most memory a decoded picture may take as 8-bit RGBA (512 MiB, above
// the largest picture the application makes: a still of 100 million pixels). A picture whose header asks for
// more is refused with AppError::Image before any pixel memory is taken, so a
// small hostile file cannot make the decoders allocate gigabytes.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(512) << 20;

// The format announced by the first bytes.
ImageFormat sniff_format(std::span<const uint8_t> bytes);

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size a picture's header announces, read without decoding a pixel;
// none when the format is unknown or its header cannot be read.
std::optional<ImageSize> read_image_size(std::span<const uint8_t> bytes);

// Whether a picture of this size fits in kMaxDecodedBytes as 8-bit RGBA.
constexpr bool fits_decoded_cap(ImageSize size) {
    return uint64_t(size.width) * uint64_t(size.height) * 4 <= kMaxDecodedBytes;
}

// Decodes PNG or JPEG (and GIF, WebP, TIFF through libvips) to 8-bit straight
// RGBA. An unknown or broken picture, or one beyond kMaxDecodedBytes, is
// AppError::Image.
quilmark::Result<quilmark::RgbaImage> decode_image(std::span<const uint8_t> bytes);

// Reads the whole file (AppError::Io) and decodes it (AppError::Image).
quilmark::Result<quilmark::RgbaImage> read_image_file(const std::filesystem::path& path);

}  // namespace quilmark::encode

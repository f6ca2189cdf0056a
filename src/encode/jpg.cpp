/*
 * Turns straight-alpha RGBA images into baseline JPEG bytes through TurboJPEG, and JPEG bytes back
 * into RGBA. Encoding first checks the buffer and the 16-bit side limit, flattens alpha onto white
 * into packed RGB, and compresses at 4:4:4 with the clamped quality. `write_jpeg` hands
 * `encode_jpeg` to the shared file writer as a callback. Decoding reads the header first, so the
 * size limit is checked before any pixels are allocated. `TjHandle` owns each library handle and
 * frees it on every return path.
 */
#include "encode/jpg.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "encode/decode.hpp"
#include "encode/resize.hpp"
#include "file_io.hpp"

namespace quilmark::encode::jpg {

namespace {
// Uses the library's last message for `h`, or `fallback` when that message is null or empty.
std::string tj_error(tjhandle h, const char* fallback) {
    const char* msg = tjGetErrorStr2(h);
    return (msg && *msg) ? std::string(msg) : std::string(fallback);
}

// Destroys the handle when it leaves scope, so each early return frees it. Copying is deleted so
// that one handle is never destroyed twice.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle x) : h(x) {}
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};
}  // namespace

// For example, 0 or any negative value gives 1, and 150 gives 100.
int clamp_quality(int quality) { return std::clamp(quality, 1, 100); }

std::vector<uint8_t> flatten_on_white(const quilmark::RgbaImage& image) {
    const size_t n = size_t(image.width) * image.height;
    std::vector<uint8_t> rgb(n * 3);
    const uint8_t* s = image.pixels.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = s[4 * i + 3];
        // Division truncates. With a = 0 the result is 255 (white), with a = 255 it is c, and with
        // a = 128, c = 0 it is 127 * 255 / 255 = 127.
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t(((255 - a) * 255 + a * s[4 * i + c]) / 255);
    }
    return rgb;
}

quilmark::Result<std::vector<uint8_t>> encode_jpeg(const quilmark::RgbaImage& image, int quality) {
    if (image.pixels.size() != size_t(image.width) * 4 * image.height)
        return AppError::image("Invalid buffer length");
    // JPEG stores sides in 16 bits; libjpeg itself stops at 65500.
    if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
        return AppError::image("JPEG cannot hold an image of " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " pixels (at most 65535 per side)");
    std::vector<uint8_t> rgb = flatten_on_white(image);
    TjHandle tj(tjInitCompress());
    if (!tj.h) return AppError::image("JPEG encoder could not start");
    // `buf` starts null with size 0, so `tjCompress2` allocates the output. It must be released
    // with `tjFree`, on failure as well.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // The pitch is width * 3 because the rows are packed RGB. The int casts hold because each side
    // was checked to be at most 65535.
    int rc = tjCompress2(tj.h, rgb.data(), int(image.width), int(image.width) * 3, int(image.height), TJPF_RGB, &buf,
                         &size, TJSAMP_444, clamp_quality(quality), 0);
    if (rc != 0) {
        std::string msg = tj_error(tj.h, "JPEG encoding failed");
        if (buf) tjFree(buf);
        return AppError::image(msg);
    }
    // The bytes are copied into a vector so that callers never see the library's allocation.
    std::vector<uint8_t> out(buf, buf + size);
    tjFree(buf);
    return out;
}

quilmark::Status write_jpeg(const std::filesystem::path& path, const quilmark::RgbaImage& image, uint32_t width,
                            uint32_t height, int quality) {
    return detail::write_image_file(path, image, width, height, [quality](const quilmark::RgbaImage& im) { return encode_jpeg(im, quality); });
}

quilmark::Result<quilmark::RgbaImage> decode_jpeg(std::span<const uint8_t> bytes) {
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return AppError::image("JPEG decoder could not start");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    // Only the header is read here, which gives the dimensions before anything is allocated.
    if (tjDecompressHeader3(tj.h, bytes.data(), (unsigned long)bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
        return AppError::image(tj_error(tj.h, "JPEG decoding failed"));
    if (w <= 0 || h <= 0) return AppError::image("JPEG image has no pixels");
    // The product is taken in 64 bits. For example, 20000 x 20000 needs 1.6e9 bytes before it is
    // compared.
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxDecodedBytes) return AppError::image("JPEG image is too large to open");
    RgbaImage out{uint32_t(w), uint32_t(h)};
    if (tjDecompress2(tj.h, bytes.data(), (unsigned long)bytes.size(), out.pixels.data(), w, w * 4, h, TJPF_RGBA,
                      0) != 0) {
        // A warning (for instance a truncated file) still leaves a usable picture.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) return AppError::image(tj_error(tj.h, "JPEG decoding failed"));
    }
    return out;
}

}  // namespace quilmark::encode::jpg

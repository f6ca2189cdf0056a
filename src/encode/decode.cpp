/*
 * Turns encoded picture bytes into 8-bit straight RGBA, choosing the decoder from the leading
 * bytes alone. sniff_format feeds both read_image_size, which reads the dimensions from each
 * format's header without decoding pixels, and decode_image, which sends PNG and JPEG to their own
 * decoders and GIF, WebP and TIFF to libvips. The libvips path opens the picture sequentially and
 * checks its size against kMaxDecodedBytes before any pixel is decoded. It then converts the
 * picture to sRGB, 8-bit and four bands and copies it into an RgbaImage. read_image_file only adds
 * reading the file.
 */
#include "encode/decode.hpp"

#include <turbojpeg.h>
#include <vips/vips.h>
#include <webp/decode.h>

#include <cstring>

#include "encode/jpg.hpp"
#include "encode/png.hpp"
#include "file_io.hpp"
#include "vips_init.hpp"

namespace quilmark::encode {

ImageFormat sniff_format(std::span<const uint8_t> b) {
    // True when `n` bytes at offset `at` match; the length test comes first, so a short buffer is
    // never read past its end.
    auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (starts("\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ImageFormat::Gif;
    // A WebP file is a RIFF container whose form type sits at byte 8, after the four-byte size.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::Webp;
    // Both TIFF byte orders, little-endian and big-endian, are accepted.
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

namespace {

// Only the named loader for the sniffed format runs, never libvips' guess.
quilmark::Result<quilmark::RgbaImage> decode_with_vips(std::span<const uint8_t> bytes, ImageFormat fmt) {
    if (!detail::ensure_vips()) return AppError::image("the image library could not start");
    // libvips' WebP loader takes the whole frame's memory while it reads the
    // header: the size is checked from the bitstream's own header first.
    if (fmt == ImageFormat::Webp) {
        int w = 0, h = 0;
        if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return AppError::image("WebP image could not be read");
        // Width and height are widened to 64 bits before multiplying, so a large header cannot
        // wrap the product below the cap.
        if (uint64_t(w) * uint64_t(h) * 4 > kMaxDecodedBytes) return AppError::image("the image is too large to open");
    }
    VipsImage* img = nullptr;
    void* data = const_cast<uint8_t*>(bytes.data());
    int rc = -1;
    // Only GIF, WebP and TIFF reach here; any other format leaves rc at -1 and fails below.
    switch (fmt) {
        // Sequential access: the loader reads the header now and decodes the
        // pixels only when they are written out below, after the size check.
        case ImageFormat::Gif:
            rc = vips_gifload_buffer(data, bytes.size(), &img, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            break;
        case ImageFormat::Webp:
            rc = vips_webpload_buffer(data, bytes.size(), &img, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            break;
        case ImageFormat::Tiff:
            rc = vips_tiffload_buffer(data, bytes.size(), &img, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            break;
        default: break;
    }
    if (rc != 0 || !img) return AppError::image(detail::vips_error_text("The image format could not be determined"));
    // The loaders read only the header so far: refuse a picture too large
    // before anything is decoded.
    const uint64_t pixels = uint64_t(vips_image_get_width(img)) * uint64_t(vips_image_get_height(img));
    // kMaxDecodedBytes / 4 is the largest pixel count whose four bytes each still fit the cap,
    // 134217728 pixels. A picture with zero pixels is refused too.
    if (pixels == 0 || pixels > kMaxDecodedBytes / 4) {
        g_object_unref(img);
        return AppError::image("the image is too large to open");
    }
    // Replaces img by the result of one conversion step.
    auto step = [&](int rc2, VipsImage* next) {
        g_object_unref(img);
        img = next;
        return rc2 == 0 && next;
    };
    VipsImage* next = nullptr;
    rc = vips_colourspace(img, &next, VIPS_INTERPRETATION_sRGB, nullptr);
    if (!step(rc, next)) return AppError::image(detail::vips_error_text("image conversion failed"));
    next = nullptr;
    rc = vips_cast(img, &next, VIPS_FORMAT_UCHAR, nullptr);
    if (!step(rc, next)) return AppError::image(detail::vips_error_text("image conversion failed"));
    // Three bands (colour without alpha) get a constant opaque alpha of 255; a picture already at
    // four bands after the cast keeps its own alpha.
    if (vips_image_get_bands(img) == 3) {
        next = nullptr;
        rc = vips_bandjoin_const1(img, &next, 255.0, nullptr);
        if (!step(rc, next)) return AppError::image(detail::vips_error_text("image conversion failed"));
    }
    // Any other band count is refused rather than guessed at.
    if (!img || vips_image_get_bands(img) != 4) {
        if (img) g_object_unref(img);
        return AppError::image("unsupported image layout");
    }
    size_t len = 0;
    // With sequential access, the pixels are decoded here, while the image is written to memory.
    void* mem = vips_image_write_to_memory(img, &len);
    // The size is read before the unref, which releases img.
    const uint32_t w = uint32_t(vips_image_get_width(img)), h = uint32_t(vips_image_get_height(img));
    g_object_unref(img);
    if (!mem) return AppError::image(detail::vips_error_text("image decoding failed"));
    // The buffer must hold exactly w * h * 4 bytes before it is copied into an RgbaImage of that
    // size.
    if (len != size_t(w) * h * 4) {
        g_free(mem);
        return AppError::image("image decoding failed");
    }
    RgbaImage out(w, h);
    std::memcpy(out.pixels.data(), mem, len);
    g_free(mem);
    return out;
}

}  // namespace

std::optional<ImageSize> read_image_size(std::span<const uint8_t> b) {
    auto be32 = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
    };
    switch (sniff_format(b)) {
        case ImageFormat::Png:
            // The first chunk is IHDR: width and height, big-endian.
            if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
            // Width sits at bytes 16..19 and height at 20..23, after the 8-byte signature, the
            // chunk length and the chunk type.
            return ImageSize{be32(16), be32(20)};
        case ImageFormat::Gif:
            if (b.size() < 10) return std::nullopt;
            // The GIF logical screen size, as two little-endian 16-bit values at bytes 6..9.
            return ImageSize{uint32_t(b[6]) | uint32_t(b[7]) << 8, uint32_t(b[8]) | uint32_t(b[9]) << 8};
        case ImageFormat::Jpeg: {
            tjhandle tj = tjInitDecompress();
            if (!tj) return std::nullopt;
            int w = 0, h = 0, subsamp = 0, colorspace = 0;
            const int rc = tjDecompressHeader3(tj, b.data(), (unsigned long)b.size(), &w, &h, &subsamp, &colorspace);
            // The handle is destroyed before the result is examined, so it is freed on every
            // return path.
            tjDestroy(tj);
            if (rc != 0 || w <= 0 || h <= 0) return std::nullopt;
            return ImageSize{uint32_t(w), uint32_t(h)};
        }
        case ImageFormat::Webp: {
            int w = 0, h = 0;
            if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return std::nullopt;
            return ImageSize{uint32_t(w), uint32_t(h)};
        }
        case ImageFormat::Tiff: {
            if (!detail::ensure_vips()) return std::nullopt;
            VipsImage* img = nullptr;
            // Sequential access reads the header only.
            if (vips_tiffload_buffer(const_cast<uint8_t*>(b.data()), b.size(), &img, "access",
                                     VIPS_ACCESS_SEQUENTIAL, nullptr) != 0 || !img) {
                // The error text is fetched and discarded.
                detail::vips_error_text("");
                return std::nullopt;
            }
            ImageSize size{uint32_t(vips_image_get_width(img)), uint32_t(vips_image_get_height(img))};
            g_object_unref(img);
            return size;
        }
        case ImageFormat::Unknown: break;
    }
    return std::nullopt;
}

quilmark::Result<quilmark::RgbaImage> decode_image(std::span<const uint8_t> bytes) {
    switch (ImageFormat fmt = sniff_format(bytes)) {
        // PNG decoding gets kMaxDecodedBytes as its byte limit.
        case ImageFormat::Png: return png::decode_png(bytes, png::DecodeLimits{0, 0, kMaxDecodedBytes});
        case ImageFormat::Jpeg: return jpg::decode_jpeg(bytes);
        case ImageFormat::Gif:
        case ImageFormat::Webp:
        // fmt is passed on so that decode_with_vips calls the loader for that format only.
        case ImageFormat::Tiff: return decode_with_vips(bytes, fmt);
        case ImageFormat::Unknown: break;
    }
    return AppError::image("The image format could not be determined");
}

quilmark::Result<quilmark::RgbaImage> read_image_file(const std::filesystem::path& path) {
    auto bytes = detail::read_whole_file(path);
    if (!bytes) return bytes.take_error();
    return decode_image(*bytes);
}

}  // namespace quilmark::encode

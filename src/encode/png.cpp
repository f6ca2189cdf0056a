#include "encode/png.hpp"

#include <png.h>
#include <zlib.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "encode/resize.hpp"
#include "file_io.hpp"

namespace quilmark::encode::png {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kWindow = 32768;
// Raw (filtered) bytes per strip; small enough to keep every core busy on a
// screenshot, large enough that the strip joints cost little.
constexpr size_t kStripBytes = 256 * 1024;
// PNG chunk data length limit is 2^31 - 1; stay well below.
constexpr size_t kMaxChunk = size_t(1) << 30;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Appends one chunk whose CRC (over type and data) is already known.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t len, uint32_t crc) {
    put_u32(out, uint32_t(len));
    out.insert(out.end(), type, type + 4);
    if (len) out.insert(out.end(), data, data + len);
    put_u32(out, crc);
}

uint32_t chunk_crc(const char type[4], const uint8_t* data, size_t len) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    // crc32 takes a uInt length: feed large buffers in pieces.
    while (len > 0) {
        uInt n = uInt(std::min<size_t>(len, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        len -= n;
    }
    return uint32_t(crc);
}

// Writes the Up-filtered form of row y (filter byte + differences) to out.
void filter_up(const RgbaImage& img, uint32_t y, uint8_t* out) {
    const size_t n = img.stride();
    const uint8_t* cur = img.row(y);
    out[0] = 2;
    if (y == 0) {
        std::memcpy(out + 1, cur, n);
        return;
    }
    const uint8_t* prev = img.row(y - 1);
    for (size_t i = 0; i < n; ++i) out[1 + i] = uint8_t(cur[i] - prev[i]);
}

struct Strip {
    uint32_t first_row = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> data;  // compressed bytes (with the zlib header for the first strip)
    uLong adler = 1;
    size_t raw_len = 0;
    uint32_t crc = 0;  // CRC of "IDAT" + data when data fits one chunk
    bool ok = true;
};

void compress_strip(const RgbaImage& img, Strip& s, int level, bool first, bool last) {
    const size_t row_len = img.stride() + 1;
    s.raw_len = row_len * s.rows;
    std::vector<uint8_t> raw(s.raw_len);
    for (uint32_t r = 0; r < s.rows; ++r) filter_up(img, s.first_row + r, raw.data() + size_t(r) * row_len);

    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        s.ok = false;
        return;
    }
    if (!first) {
        // The previous strip's last 32 KiB of filtered data serve as the
        // dictionary, as they are the history the decoder holds at this point.
        size_t rows_back = std::min<size_t>(s.first_row, (kWindow + row_len - 1) / row_len);
        std::vector<uint8_t> dict(rows_back * row_len);
        for (size_t r = 0; r < rows_back; ++r)
            filter_up(img, uint32_t(s.first_row - rows_back + r), dict.data() + r * row_len);
        size_t take = std::min(dict.size(), kWindow);
        deflateSetDictionary(&zs, dict.data() + dict.size() - take, uInt(take));
    }
    const size_t header = first ? 2 : 0;
    size_t bound = deflateBound(&zs, uLong(s.raw_len)) + 64;
    s.data.resize(header + bound);
    if (first) {
        s.data[0] = 0x78;
        s.data[1] = level <= 1 ? 0x01 : (level <= 5 ? 0x5e : (level == 6 ? 0x9c : 0xda));
    }
    // Feed in pieces below 4 GiB (avail_in is a uInt).
    size_t in_off = 0;
    size_t out_off = header;
    int flush_mode = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        size_t in_left = s.raw_len - in_off;
        uInt in_now = uInt(std::min<size_t>(in_left, 1u << 30));
        zs.next_in = raw.data() + in_off;
        zs.avail_in = in_now;
        int mode = (in_now == in_left) ? flush_mode : Z_NO_FLUSH;
        do {
            if (s.data.size() - out_off < 64) s.data.resize(s.data.size() * 2 + 64);
            zs.next_out = s.data.data() + out_off;
            uInt avail = uInt(std::min<size_t>(s.data.size() - out_off, 1u << 30));
            zs.avail_out = avail;
            int rc = deflate(&zs, mode);
            out_off += avail - zs.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                s.ok = false;
                deflateEnd(&zs);
                return;
            }
        } while (zs.avail_out == 0 || zs.avail_in > 0);
        in_off += in_now;
        if (in_off >= s.raw_len) break;
    }
    deflateEnd(&zs);
    s.data.resize(out_off);
    // Adler-32 of this strip's raw bytes, in pieces.
    uLong a = adler32(0L, Z_NULL, 0);
    for (size_t off = 0; off < s.raw_len;) {
        uInt n = uInt(std::min<size_t>(s.raw_len - off, 1u << 30));
        a = adler32(a, raw.data() + off, n);
        off += n;
    }
    s.adler = a;
    if (s.data.size() <= kMaxChunk) s.crc = chunk_crc("IDAT", s.data.data(), s.data.size());
}

}  // namespace

quilmark::Result<std::vector<uint8_t>> encode_png(const quilmark::RgbaImage& image, bool fast) {
    const size_t expected = size_t(image.width) * 4 * image.height;
    if (image.pixels.size() != expected)
        return AppError::image("Invalid buffer length: expected " + std::to_string(expected) + " got " +
                               std::to_string(image.pixels.size()) + " for " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " image");
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
        return AppError::image("Invalid image dimensions " + std::to_string(image.width) + "x" +
                               std::to_string(image.height));
    const int level = fast ? 1 : 6;
    const size_t row_len = image.stride() + 1;
    const uint32_t rows_per_strip = uint32_t(std::clamp<size_t>(kStripBytes / row_len, 1, image.height));
    const uint32_t n_strips = (image.height + rows_per_strip - 1) / rows_per_strip;

    std::vector<Strip> strips(n_strips);
    for (uint32_t k = 0; k < n_strips; ++k) {
        strips[k].first_row = k * rows_per_strip;
        strips[k].rows = std::min(rows_per_strip, image.height - strips[k].first_row);
    }
    auto work = [&](uint32_t k) { compress_strip(image, strips[k], level, k == 0, k + 1 == n_strips); };
    if (n_strips == 1) {
        work(0);
    } else {
        tbb::parallel_for(uint32_t(0), n_strips, work);
    }

    uLong adler = strips[0].adler;
    size_t total = 8 + 25 + 12 + 4;
    for (uint32_t k = 0; k < n_strips; ++k) {
        if (!strips[k].ok) return AppError::image("PNG compression failed");
        if (k > 0) adler = adler32_combine(adler, strips[k].adler, z_off_t(strips[k].raw_len));
        total += strips[k].data.size() + 12 * (1 + strips[k].data.size() / kMaxChunk);
    }

    std::vector<uint8_t> out;
    out.reserve(total + 16);
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = uint8_t(image.width >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(image.height >> (24 - 8 * i));
    }
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row says Up)
    ihdr[12] = 0;  // no interlace
    put_chunk(out, "IHDR", ihdr, 13, chunk_crc("IHDR", ihdr, 13));

    uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    for (uint32_t k = 0; k < n_strips; ++k) {
        Strip& s = strips[k];
        if (k + 1 == n_strips) {
            // The stream's Adler-32 trails the last strip.
            if (s.data.size() <= kMaxChunk) s.crc = uint32_t(crc32_combine(s.crc, crc32(0L, trailer, 4), 4));
            s.data.insert(s.data.end(), trailer, trailer + 4);
        }
        if (s.data.size() <= kMaxChunk) {
            put_chunk(out, "IDAT", s.data.data(), s.data.size(), s.crc);
        } else {
            for (size_t off = 0; off < s.data.size(); off += kMaxChunk) {
                size_t n = std::min(kMaxChunk, s.data.size() - off);
                put_chunk(out, "IDAT", s.data.data() + off, n, chunk_crc("IDAT", s.data.data() + off, n));
            }
        }
        std::vector<uint8_t>().swap(s.data);
    }
    put_chunk(out, "IEND", nullptr, 0, chunk_crc("IEND", nullptr, 0));
    return out;
}

namespace {

struct WriteCtx {
    std::vector<uint8_t>* out;
    char message[256];
};

void write_cb(png_structp png, png_bytep data, png_size_t len) {
    auto* ctx = static_cast<WriteCtx*>(png_get_io_ptr(png));
    ctx->out->insert(ctx->out->end(), data, data + len);
}
void flush_cb(png_structp) {}

void error_cb(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<WriteCtx*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}
void warning_cb(png_structp, png_const_charp) {}

// Kept free of objects with destructors between setjmp and the libpng calls.
bool libpng_encode(const RgbaImage& image, int level, WriteCtx& ctx, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, error_cb, warning_cb);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &ctx, write_cb, flush_cb);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

quilmark::Result<std::vector<uint8_t>> encode_png_libpng(const quilmark::RgbaImage& image, int level) {
    if (image.pixels.size() != size_t(image.width) * 4 * image.height)
        return AppError::image("Invalid buffer length");
    std::vector<uint8_t> out;
    WriteCtx ctx{&out, {}};
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
    if (!libpng_encode(image, level, ctx, rows.data()))
        return AppError::image(ctx.message[0] ? ctx.message : "PNG encoding failed");
    return out;
}

quilmark::Status write_png_file(const std::filesystem::path& path, const quilmark::RgbaImage& image, uint32_t width,
                                uint32_t height) {
    QM_TRY(detail::create_parent_dirs(path));
    const uint32_t tw = std::max<uint32_t>(width, 1), th = std::max<uint32_t>(height, 1);
    Result<std::vector<uint8_t>> bytes = AppError::image("unset");
    if (tw != image.width || th != image.height) {
        auto resized = resize::lanczos3(image, tw, th);
        if (!resized) return resized.take_error();
        bytes = encode_png(*resized, false);
    } else {
        bytes = encode_png(image, false);
    }
    if (!bytes) return bytes.take_error();
    return detail::write_whole_file(path, *bytes);
}

quilmark::Result<quilmark::RgbaImage> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return AppError::image(std::string("PNG decoding failed: ") + img.message);
    auto fail = [&](std::string msg) {
        png_image_free(&img);
        return AppError::image(std::move(msg));
    };
    if (img.width == 0 || img.height == 0) return fail("PNG image has no pixels");
    if ((limits.max_width && img.width > limits.max_width) || (limits.max_height && img.height > limits.max_height))
        return fail("PNG image is too large: " + std::to_string(img.width) + "x" + std::to_string(img.height));
    const uint64_t need = uint64_t(img.width) * img.height * 4;
    if (limits.max_bytes && need > limits.max_bytes) return fail("PNG image needs too much memory");
    if (need > SIZE_MAX / 2) return fail("PNG image is too large");
    img.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    try {
        out = RgbaImage(img.width, img.height);
    } catch (const std::bad_alloc&) {
        return fail("PNG image needs too much memory");
    }
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr))
        return fail(std::string("PNG decoding failed: ") + img.message);
    png_image_free(&img);
    return out;
}

}  // namespace quilmark::encode::png

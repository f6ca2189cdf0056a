#include "encode/png.hpp"

#include <png.h>
#include <zlib.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "encode/resize.hpp"
#include "file_io.hpp"

namespace quilmark::encode::png {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kWindow = 32768;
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

// Writes the Up-filtered form of row y (filter byte + differences) to out;
// a row that opens a band stands on its own (filter None).
void filter_up(const RgbaImage& img, uint32_t y, uint8_t* out, bool opens_band = false) {
    const size_t n = img.stride();
    const uint8_t* cur = img.row(y);
    out[0] = opens_band && y > 0 ? 0 : 2;
    if (y == 0 || opens_band) {
        std::memcpy(out + 1, cur, n);
        return;
    }
    const uint8_t* prev = img.row(y - 1);
    for (size_t i = 0; i < n; ++i) out[1 + i] = uint8_t(cur[i] - prev[i]);
}

struct Strip {
    uint32_t first_row = 0;
    uint32_t rows = 0;
    bool opens_band = false;  // first strip of a band: no history before it
    std::unique_ptr<uint8_t[]> data;  // compressed bytes (with the zlib header for the first strip)
    size_t len = 0;
    uLong adler = 1;
    size_t raw_len = 0;
    uint32_t crc = 0;  // CRC of "IDAT" + data when data fits one chunk
    bool ok = true;
};

struct Tuning {
    size_t strip_bytes;
    size_t dict_bytes;
};

// Tuned on a 3840x2160 screenshot on 8 cores: for the fast preset a history
// across strip joints gained under 0.5 % in size and cost more time than that
// (each strip would hash it first), so its strips start afresh; level 6 keeps
// the full 32 KiB window.
Tuning tuning_for(int level) {
    if (level <= 1) return {128 * 1024, 0};
    return {256 * 1024, kWindow};
}

// The two bytes opening a zlib stream: deflate with a 32 KiB window, then
// the level class zlib itself would write (with the header's check bits).
constexpr uint8_t kZlibMethod = 0x78;
uint8_t zlib_flags(int level) { return level <= 1 ? 0x01 : (level <= 5 ? 0x5e : (level == 6 ? 0x9c : 0xda)); }

void compress_strip(const RgbaImage& img, Strip& s, int level, const Tuning& tune, bool first, bool last) {
    const size_t row_len = img.stride() + 1;
    s.raw_len = row_len * s.rows;
    std::unique_ptr<uint8_t[]> raw(new uint8_t[s.raw_len]);
    for (uint32_t r = 0; r < s.rows; ++r)
        filter_up(img, s.first_row + r, raw.get() + size_t(r) * row_len, r == 0 && s.opens_band);

    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        s.ok = false;
        return;
    }
    if (!first && !s.opens_band && tune.dict_bytes > 0) {
        // The tail of the previous strip's filtered data is the history the
        // decoder holds at this point; matches may reach into it.
        size_t rows_back = std::min<size_t>(s.first_row, (tune.dict_bytes + row_len - 1) / row_len);
        std::unique_ptr<uint8_t[]> dict(new uint8_t[rows_back * row_len]);
        for (size_t r = 0; r < rows_back; ++r)
            filter_up(img, uint32_t(s.first_row - rows_back + r), dict.get() + r * row_len);
        size_t take = std::min(rows_back * row_len, tune.dict_bytes);
        deflateSetDictionary(&zs, dict.get() + rows_back * row_len - take, uInt(take));
    }
    const size_t header = first ? 2 : 0;
    size_t cap = header + deflateBound(&zs, uLong(s.raw_len)) + 64;
    s.data.reset(new uint8_t[cap]);
    if (first) {
        s.data[0] = kZlibMethod;
        s.data[1] = zlib_flags(level);
    }
    auto grow = [&](size_t need) {
        size_t ncap = std::max(cap * 2, need);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[ncap]);
        std::memcpy(bigger.get(), s.data.get(), cap);
        s.data = std::move(bigger);
        cap = ncap;
    };
    // Feed in pieces below 4 GiB (avail_in is a uInt).
    size_t in_off = 0;
    size_t out_off = header;
    const int flush_mode = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        size_t in_left = s.raw_len - in_off;
        uInt in_now = uInt(std::min<size_t>(in_left, 1u << 30));
        zs.next_in = raw.get() + in_off;
        zs.avail_in = in_now;
        int mode = (in_now == in_left) ? flush_mode : Z_NO_FLUSH;
        bool done = false;
        while (!done) {
            if (cap - out_off < 64) grow(out_off + 64);
            zs.next_out = s.data.get() + out_off;
            uInt avail = uInt(std::min<size_t>(cap - out_off, 1u << 30));
            zs.avail_out = avail;
            int rc = deflate(&zs, mode);
            out_off += avail - zs.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                s.ok = false;
                deflateEnd(&zs);
                return;
            }
            // Done with this piece once the input is used up and the output
            // was not filled (so nothing of the flush is pending).
            done = zs.avail_in == 0 && zs.avail_out != 0;
        }
        in_off += in_now;
        if (in_off >= s.raw_len) break;
    }
    deflateEnd(&zs);
    s.len = out_off;
    // Adler-32 of this strip's raw bytes, in pieces.
    uLong a = adler32(0L, Z_NULL, 0);
    for (size_t off = 0; off < s.raw_len;) {
        uInt n = uInt(std::min<size_t>(s.raw_len - off, 1u << 30));
        a = adler32(a, raw.get() + off, n);
        off += n;
    }
    s.adler = a;
    if (s.len <= kMaxChunk) s.crc = chunk_crc("IDAT", s.data.get(), s.len);
}

}  // namespace

namespace {

void put32_at(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Signature and IHDR of a width x height RGBA image.
void put_header(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    put32_at(ihdr, width);
    put32_at(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row says Up, or None where a band opens)
    ihdr[12] = 0;  // no interlace
    put_chunk(out, "IHDR", ihdr, 13, chunk_crc("IHDR", ihdr, 13));
}

void put_iend(std::vector<uint8_t>& out) { put_chunk(out, "IEND", nullptr, 0, chunk_crc("IEND", nullptr, 0)); }

// A whole PNG of rows [strips[a].first_row, ...) made of strips [a, b): the
// strips' deflate data as they are, closed with an empty final block when the
// last of them only flushed, and the band's own zlib header and checksum.
std::vector<uint8_t> band_png(uint32_t width, const std::vector<Strip>& strips, uint32_t a, uint32_t b, int level,
                              uint32_t band_rows) {
    std::vector<uint8_t> z;
    size_t size = 2 + 2 + 4;
    for (uint32_t k = a; k < b; ++k) size += strips[k].len;
    z.reserve(size);
    if (a != 0) {
        z.push_back(kZlibMethod);
        z.push_back(zlib_flags(level));
    }
    uLong adler = strips[a].adler;
    for (uint32_t k = a; k < b; ++k) {
        z.insert(z.end(), strips[k].data.get(), strips[k].data.get() + strips[k].len);
        if (k > a) adler = adler32_combine(adler, strips[k].adler, z_off_t(strips[k].raw_len));
    }
    // After a sync flush the stream is byte-aligned: a fixed-code final block
    // holding only its end code ends it.
    if (b != strips.size()) {
        z.push_back(0x03);
        z.push_back(0x00);
    }
    const size_t at = z.size();
    z.resize(at + 4);
    put32_at(z.data() + at, uint32_t(adler));

    std::vector<uint8_t> out;
    out.reserve(z.size() + 64 + 12 * (z.size() / kMaxChunk));
    put_header(out, width, band_rows);
    for (size_t off = 0; off < z.size(); off += kMaxChunk) {
        size_t n = std::min(kMaxChunk, z.size() - off);
        put_chunk(out, "IDAT", z.data() + off, n, chunk_crc("IDAT", z.data() + off, n));
    }
    put_iend(out);
    return out;
}

quilmark::Result<BandedPng> encode(const quilmark::RgbaImage& image, bool fast, uint32_t bands) {
    const size_t expected = size_t(image.width) * 4 * image.height;
    if (image.pixels.size() != expected)
        return AppError::image("Invalid buffer length: expected " + std::to_string(expected) + " got " +
                               std::to_string(image.pixels.size()) + " for " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " image");
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
        return AppError::image("Invalid image dimensions " + std::to_string(image.width) + "x" +
                               std::to_string(image.height));
    if (bands < 2 || bands > image.height) bands = 1;
    const int level = fast ? 1 : 6;
    const Tuning tune = tuning_for(level);
    const size_t row_len = image.stride() + 1;
    const uint32_t rows_per_strip = uint32_t(std::clamp<size_t>(tune.strip_bytes / row_len, 1, image.height));

    // Strips never cross a band's edge; band k holds rows [k*h/n, (k+1)*h/n).
    std::vector<Strip> strips;
    std::vector<uint32_t> band_first_strip(bands + 1);
    for (uint32_t k = 0; k < bands; ++k) {
        const uint32_t from = uint32_t(uint64_t(image.height) * k / bands);
        const uint32_t to = uint32_t(uint64_t(image.height) * (k + 1) / bands);
        band_first_strip[k] = uint32_t(strips.size());
        for (uint32_t row = from; row < to; row += rows_per_strip) {
            Strip& s = strips.emplace_back();
            s.first_row = row;
            s.rows = std::min(rows_per_strip, to - row);
            s.opens_band = row == from && k > 0;
        }
    }
    band_first_strip[bands] = uint32_t(strips.size());
    const uint32_t n_strips = uint32_t(strips.size());
    auto work = [&](uint32_t k) { compress_strip(image, strips[k], level, tune, k == 0, k + 1 == n_strips); };
    if (n_strips == 1) {
        work(0);
    } else {
        tbb::parallel_for(uint32_t(0), n_strips, work);
    }
    for (uint32_t k = 0; k < n_strips; ++k)
        if (!strips[k].ok) return AppError::image("PNG compression failed");

    BandedPng result;
    if (bands > 1) {
        result.bands.resize(bands);
        tbb::parallel_for(uint32_t(0), bands, [&](uint32_t k) {
            const uint32_t a = band_first_strip[k], b = band_first_strip[k + 1];
            uint32_t rows = 0;
            for (uint32_t j = a; j < b; ++j) rows += strips[j].rows;
            result.bands[k] = band_png(image.width, strips, a, b, level, rows);
        });
    }

    // Stream checksum; the Adler-32 trails the last strip's data.
    uLong adler = strips[0].adler;
    for (uint32_t k = 1; k < n_strips; ++k) adler = adler32_combine(adler, strips[k].adler, z_off_t(strips[k].raw_len));
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    {
        Strip& s = strips[n_strips - 1];
        if (s.len <= kMaxChunk) s.crc = uint32_t(crc32_combine(s.crc, crc32(0L, trailer, 4), 4));
    }

    // Chunk layout: one IDAT per strip (split only past 1 GiB).
    std::vector<size_t> offset(n_strips);
    size_t total = 8 + 25;
    for (uint32_t k = 0; k < n_strips; ++k) {
        offset[k] = total;
        const size_t len = strips[k].len + (k + 1 == n_strips ? 4 : 0);
        total += len + 12 * ((len + kMaxChunk - 1) / kMaxChunk);
    }
    const size_t iend_at = total;
    total += 12;

    std::vector<uint8_t>& out = result.whole;
    out.reserve(total);
    put_header(out, image.width, image.height);
    out.resize(total);

    auto place = [&](uint32_t k) {
        Strip& s = strips[k];
        uint8_t* dst = out.data() + offset[k];
        const bool last = k + 1 == n_strips;
        const size_t len = s.len + (last ? 4 : 0);
        if (len <= kMaxChunk) {
            put32_at(dst, uint32_t(len));
            std::memcpy(dst + 4, "IDAT", 4);
            std::memcpy(dst + 8, s.data.get(), s.len);
            if (last) std::memcpy(dst + 8 + s.len, trailer, 4);
            put32_at(dst + 8 + len, s.crc);
        } else {
            std::vector<uint8_t> joined(s.data.get(), s.data.get() + s.len);
            if (last) joined.insert(joined.end(), trailer, trailer + 4);
            for (size_t off = 0; off < joined.size(); off += kMaxChunk) {
                size_t n = std::min(kMaxChunk, joined.size() - off);
                put32_at(dst, uint32_t(n));
                std::memcpy(dst + 4, "IDAT", 4);
                std::memcpy(dst + 8, joined.data() + off, n);
                put32_at(dst + 8 + n, chunk_crc("IDAT", joined.data() + off, n));
                dst += 12 + n;
            }
        }
        s.data.reset();
    };
    if (n_strips == 1) {
        place(0);
    } else {
        tbb::parallel_for(uint32_t(0), n_strips, place);
    }
    out.resize(iend_at);
    put_iend(out);
    return result;
}

}  // namespace

quilmark::Result<std::vector<uint8_t>> encode_png(const quilmark::RgbaImage& image, bool fast) {
    auto png = encode(image, fast, 1);
    if (!png) return png.take_error();
    return std::move(png->whole);
}

quilmark::Result<BandedPng> encode_png_banded(const quilmark::RgbaImage& image, bool fast, uint32_t bands) {
    return encode(image, fast, bands);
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
                                uint32_t height, bool fast) {
    return detail::write_image_file(path, image, width, height,
                                    [fast](const quilmark::RgbaImage& im) { return encode_png(im, fast); });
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

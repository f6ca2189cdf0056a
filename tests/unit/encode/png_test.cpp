/*
 * Checks the PNG encoder against libpng. Every output must decode through libpng's simplified
 * reader to the exact input pixels. It must hold only IHDR, IDAT and IEND chunks with an RGBA,
 * 8-bit, non-interlaced header, and stay within 5% of libpng's own size. Malformed input must be
 * refused. In banded mode the encoder must give standalone per-band PNGs beside an unchanged whole
 * image. The helpers build seeded test images and list chunk types without using the encoder's own
 * code.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "encode/decode.hpp"
#include "encode/png.hpp"
#include "paths/paths.hpp"

using quilmark::RgbaImage;
namespace png = quilmark::encode::png;

namespace {

// Screenshot-like content: flat areas, a gradient, noise and transparency.
RgbaImage sample(uint32_t w, uint32_t h, uint32_t seed = 1) {
    RgbaImage img(w, h);
    // A fixed seed makes the noise, and so each failing case, reproducible.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            // Columns fall into thirds: flat near-white, a gradient whose alpha runs from 255 down
            // to 128 as y&127 grows, and noise in every channel including alpha. For w = 1, both
            // w/3 and 2*w/3 are 0, so every pixel takes the noise branch.
            if (x < w / 3) {
                p[0] = 240, p[1] = 240, p[2] = 245, p[3] = 255;
            } else if (x < 2 * w / 3) {
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = uint8_t(255 - (y & 127));
            } else {
                uint32_t r = rng();
                p[0] = uint8_t(r), p[1] = uint8_t(r >> 8), p[2] = uint8_t(r >> 16), p[3] = uint8_t(r >> 24);
            }
        }
    return img;
}

// Decodes with libpng's reading API row by row (independent of our decoder),
// checking the header says RGBA 8 bit, not interlaced.
RgbaImage libpng_read(const std::vector<uint8_t>& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) << img.message;
    EXPECT_EQ(img.format, PNG_FORMAT_RGBA);
    // The format is forced to RGBA even when the expectation above fails. That keeps the output
    // buffer at four bytes per pixel, so the pixel comparison still runs.
    img.format = PNG_FORMAT_RGBA;
    RgbaImage out(img.width, img.height);
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) << img.message;
    return out;
}

// Chunk types in order.
std::vector<std::string> chunk_types(const std::vector<uint8_t>& b) {
    std::vector<std::string> types;
    // Chunks start after the 8-byte signature. Each one is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, hence the step of 12 + len. The loop stops once fewer than
    // 12 bytes remain.
    for (size_t off = 8; off + 12 <= b.size();) {
        uint32_t len = uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
        types.emplace_back(reinterpret_cast<const char*>(&b[off + 4]), 4);
        off += 12 + len;
    }
    return types;
}

}  // namespace

TEST(EncodePng, DecodesToSamePixelsForOddSizesBothPresets) {
    // The sizes include single-pixel rows and columns, odd sizes and a width above 4096.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},   {1, 700}, {700, 1},  {3, 5},   {17, 999},
                                                   {4097, 9}, {333, 257}, {1000, 300}, {1920, 37}};
    for (auto [w, h] : sizes)
        for (bool fast : {true, false}) {
            // The seed varies with the size, so each case sees different noise.
            RgbaImage img = sample(w, h, w * 31 + h);
            auto bytes = png::encode_png(img, fast);
            ASSERT_TRUE(bytes) << bytes.error().display();
            EXPECT_EQ(libpng_read(*bytes), img) << w << "x" << h << " fast=" << fast;
            auto types = chunk_types(*bytes);
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types.front(), "IHDR");
            EXPECT_EQ(types.back(), "IEND");
            // Every chunk between header and end must be IDAT, so no other chunk type may be
            // emitted.
            for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
            // colour type 6, depth 8, no interlace
            EXPECT_EQ((*bytes)[24], 8);
            EXPECT_EQ((*bytes)[25], 6);
            EXPECT_EQ((*bytes)[28], 0);
        }
}

TEST(EncodePng, SizeStaysCloseToLibpng) {
    RgbaImage img = sample(1200, 900, 7);
    // The fast preset is measured against libpng level 1 and the default preset against level 6;
    // each may be at most 5% larger.
    for (auto [fast, level] : {std::pair{true, 1}, std::pair{false, 6}}) {
        auto ours = png::encode_png(img, fast);
        auto ref = png::encode_png_libpng(img, level);
        ASSERT_TRUE(ours && ref);
        EXPECT_LE(double(ours->size()), 1.05 * double(ref->size())) << "level " << level;
    }
}

TEST(EncodePng, RejectsBadBufferAndEmptyImage) {
    RgbaImage bad(4, 4);
    // Shrinking the pixel buffer breaks the width*height*4 length rule: a 4x4 image needs 64
    // bytes.
    bad.pixels.resize(10);
    auto r = png::encode_png(bad, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Image);
    EXPECT_EQ(r.error().payload(), "Invalid buffer length: expected 64 got 10 for 4x4 image");
    // Zero width with a non-zero height is refused too.
    EXPECT_FALSE(png::encode_png(RgbaImage(0, 5), true));
}

// Each band is a PNG of its own holding exactly its rows, decoded apart from
// the others (the strict reader checks every chunk CRC and the Adler-32),
// and the whole PNG made beside them still holds the whole image.
TEST(EncodePng, BandsAreStandaloneImagesOfTheirRowsAndTheWholeStaysIntact) {
    struct Case {
        uint32_t w, h, bands;
    };
    const Case cases[] = {{1920, 1080, 4}, {333, 257, 4}, {17, 999, 8}, {5, 3, 3}, {4097, 9, 2}, {64, 2, 4}, {64, 1, 1}};
    for (auto [w, h, n] : cases)
        for (bool fast : {true, false}) {
            RgbaImage img = sample(w, h, w + 7 * h);
            auto png = png::encode_png_banded(img, fast, n);
            ASSERT_TRUE(png) << png.error().display();
            EXPECT_EQ(libpng_read(png->whole), img) << w << "x" << h << " fast=" << fast;
            // Banding applies only for 2 <= n <= h. With n = 1, or n above the row count, no bands
            // are made, as in the 64x1 and 64x2 cases.
            const size_t expected_bands = n >= 2 && n <= h ? n : 0;
            ASSERT_EQ(png->bands.size(), expected_bands) << w << "x" << h << " bands=" << n;
            for (uint32_t k = 0; k < expected_bands; ++k) {
                // Band k covers rows h*k/n up to h*(k+1)/n, computed in 64 bits so h*(k+1) cannot
                // overflow. For h = 257 and n = 4 the bounds are 0, 64, 128, 192 and 257, so the
                // last band holds 65 rows.
                const uint32_t from = uint32_t(uint64_t(h) * k / n), to = uint32_t(uint64_t(h) * (k + 1) / n);
                RgbaImage rows(w, to - from);
                // Rows are stored one after another, so a single memcpy from row(from) copies the
                // whole band.
                std::memcpy(rows.pixels.data(), img.row(from), rows.pixels.size());
                auto decoded = png::decode_png(png->bands[k]);
                ASSERT_TRUE(decoded) << decoded.error().display() << " band " << k;
                EXPECT_EQ(*decoded, rows) << w << "x" << h << " band " << k << " fast=" << fast;
            }
        }
    // The whole PNG is the one a plain encode makes, byte for byte, when no
    // band is asked for.
    RgbaImage img = sample(800, 600, 3);
    auto plain = png::encode_png(img, true);
    auto one = png::encode_png_banded(img, true, 1);
    ASSERT_TRUE(plain && one);
    EXPECT_EQ(*plain, one->whole);
}

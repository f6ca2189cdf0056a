/*
 * Exercises the JPEG and PNG writers, the Lanczos resizer, the content-based decoder and the
 * header reader through real files in a throwaway folder. TempDir makes a unique folder and
 * removes it with its contents when a test ends. slurp reads a written file back as raw bytes, and
 * solid builds a single-colour image. Results are read back and compared by pixels or by bytes.
 * Error cases check the AppError kind: Io for file-system failures and Image for content the
 * codecs reject.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "encode/decode.hpp"
#include "encode/jpg.hpp"
#include "encode/png.hpp"
#include "encode/resize.hpp"
#include "paths/paths.hpp"
#include "test_support/file_size_limit.hpp"

namespace fs = std::filesystem;
using quilmark::RgbaImage;
namespace jpg = quilmark::encode::jpg;
namespace png = quilmark::encode::png;

namespace {
struct TempDir {
    fs::path path;
    TempDir() { path = *quilmark::paths::make_unique_temp_dir("qm-encode-test-"); }
    // remove_all takes every file a test wrote, so the tests need no cleanup of their own.
    ~TempDir() { fs::remove_all(path); }
};
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // Reads the whole file in binary mode, so two writes can be compared byte for byte.
    return {std::istreambuf_iterator<char>(f), {}};
}
RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = a;
    return img;
}
}  // namespace

TEST(Jpeg, FlattensOntoWhite) {
    RgbaImage img(2, 1, {10, 20, 30, 0, 0, 0, 0, 128});
    // Alpha 0 gives pure white whatever the colour, and black at alpha 128 becomes 255 * (255 -
    // 128) / 255 = 127 on each channel.
    auto rgb = jpg::flatten_on_white(img);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 255, 255, 127, 127, 127}));

    // Through the encoder: flat 16x16 areas decode exactly at high quality.
    TempDir dir;
    const fs::path white = dir.path / "t.jpg", grey = dir.path / "g.jpg";
    // Solid 16 x 16 blocks at quality 100 decode almost exactly. The fully transparent colour
    // flattens to exact white and decodes opaque, and half-transparent black decodes to within 1
    // of 127.
    ASSERT_TRUE(jpg::write_jpeg(white, solid(16, 16, 10, 20, 30, 0), 16, 16, 100));
    ASSERT_TRUE(jpg::write_jpeg(grey, solid(16, 16, 0, 0, 0, 128), 16, 16, 100));
    auto w = quilmark::encode::read_image_file(white);
    auto g = quilmark::encode::read_image_file(grey);
    ASSERT_TRUE(w && g);
    EXPECT_EQ(w->at(5, 5)[0], 255);
    EXPECT_EQ(w->at(5, 5)[3], 255);
    EXPECT_NEAR(g->at(5, 5)[0], 127, 1);
}

TEST(Jpeg, QualityClampsAndFormat) {
    RgbaImage img(40, 30);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 8), p[2] = uint8_t((x * y) & 255), p[3] = 255;
        }
    TempDir dir;
    // Each quality gets its own file name and the outputs are compared as bytes, which relies on
    // the encoder giving identical output for identical input.
    auto write = [&](int q) {
        fs::path p = dir.path / ("q" + std::to_string(q) + ".jpg");
        EXPECT_TRUE(jpg::write_jpeg(p, img, 40, 30, q));
        return slurp(p);
    };
    // Qualities outside 1..100 clamp, so 0 matches 1 and 255 matches 100, while 50 and 90 must
    // differ to show the setting takes effect.
    EXPECT_EQ(write(0), write(1));
    EXPECT_EQ(write(100), write(255));
    EXPECT_NE(write(50), write(90));
    auto b = write(80);
    // JFIF, baseline (SOF0) with three components all sampled 1x1.
    ASSERT_GT(b.size(), 30u);
    // FF D8 is the JPEG start-of-image marker; the APP0 marker and length fill bytes 2 to 5, so
    // its JFIF identifier starts at byte 6.
    EXPECT_EQ(b[0], 0xff);
    EXPECT_EQ(b[1], 0xd8);
    EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 10), "JFIF");
    bool sof0 = false;
    // In SOF0, after the marker, length, precision, height and width, byte 9 holds the component
    // count. Each component then takes three bytes, and the second, 0x11, means one sample each
    // way, so no chroma subsampling. The loop bound keeps i + 17 inside the buffer.
    for (size_t i = 2; i + 17 < b.size(); ++i)
        if (b[i] == 0xff && b[i + 1] == 0xc0) {
            sof0 = true;
            EXPECT_EQ(b[i + 9], 3);
            EXPECT_EQ(b[i + 11], 0x11);
            EXPECT_EQ(b[i + 14], 0x11);
            EXPECT_EQ(b[i + 17], 0x11);
            break;
        }
    EXPECT_TRUE(sof0);
}

TEST(Jpeg, RefusesSidesAbove65535) {
    // Width 65536 and height 65501 are both refused as Image errors, while width 65500 still
    // encodes.
    auto r = jpg::encode_jpeg(RgbaImage(65536, 1), 80);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Image);
    EXPECT_TRUE(jpg::encode_jpeg(RgbaImage(65500, 1), 80));  // libjpeg's own limit
    auto over = jpg::encode_jpeg(RgbaImage(1, 65501), 80);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), quilmark::AppError::Kind::Image);
}

TEST(ImageFiles, ZeroSizeRequestWritesOnePixelAndResizes) {
    TempDir dir;
    RgbaImage img = solid(100, 50, 0, 200, 0, 255);
    const fs::path p = dir.path / "a" / "b" / "one.png";
    // A requested size of 0 x 0 becomes one pixel, and the missing folders a and b are created on
    // the way; the single pixel keeps the green value.
    ASSERT_TRUE(png::write_png_file(p, img, 0, 0));
    auto one = quilmark::encode::read_image_file(p);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 1u);
    EXPECT_EQ(one->height, 1u);
    EXPECT_EQ(one->at(0, 0)[1], 200);

    // Halving a solid image keeps its colour within 1, and the JPEG writer also resizes to an
    // unrelated 333 x 7.
    ASSERT_TRUE(png::write_png_file(dir.path / "half.png", img, 50, 25));
    auto half = quilmark::encode::read_image_file(dir.path / "half.png");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 50u);
    EXPECT_EQ(half->height, 25u);
    EXPECT_NEAR(half->at(20, 10)[1], 200, 1);

    ASSERT_TRUE(jpg::write_jpeg(dir.path / "big.jpg", img, 333, 7, 90));
    auto big = quilmark::encode::read_image_file(dir.path / "big.jpg");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 333u);
    EXPECT_EQ(big->height, 7u);

    // Same size: written as is, lossless.
    ASSERT_TRUE(png::write_png_file(dir.path / "same.png", img, 100, 50));
    EXPECT_EQ(*quilmark::encode::read_image_file(dir.path / "same.png"), img);
}

TEST(ImageFiles, FolderThatCannotBeCreatedIsIo) {
    TempDir dir;
    // A regular file named file sits where a folder is needed. So creating file/sub fails, and so
    // does writing file/x.jpg, both as Io.
    std::ofstream(dir.path / "file") << "x";
    auto r = png::write_png_file(dir.path / "file" / "sub" / "x.png", RgbaImage(1, 1), 1, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Io);
    auto j = jpg::write_jpeg(dir.path / "file" / "x.jpg", RgbaImage(1, 1), 1, 1, 50);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().kind(), quilmark::AppError::Kind::Io);
}

// A write that fails part-way (a full disk) leaves the file it would replace
// whole and nothing else beside it; one that succeeds replaces it entirely.
TEST(ImageFiles, FailedWriteKeepsTheReplacedFileWhole) {
    TempDir dir;
    const fs::path png_path = dir.path / "informe.png", jpg_path = dir.path / "informe.jpg";
    const std::string old(5000, 'o');
    for (const fs::path& p : {png_path, jpg_path}) std::ofstream(p, std::ios::binary) << old;
    RgbaImage noisy(300, 300);
    // Random bytes from a fixed seed barely compress, so both encodings run far past the 8000-byte
    // limit, while the 5000-byte old contents fit under it.
    std::mt19937 rng(7);
    for (uint8_t& byte : noisy.pixels) byte = uint8_t(rng());
    {
        // The limit holds only inside this block, and both writes fail part-way; only the PNG's
        // error kind is checked.
        test_support::FileSizeLimit limit(8000);
        auto p = png::write_png_file(png_path, noisy, 300, 300);
        auto j = jpg::write_jpeg(jpg_path, noisy, 300, 300, 100);
        ASSERT_FALSE(p);
        ASSERT_FALSE(j);
        EXPECT_EQ(p.error().kind(), quilmark::AppError::Kind::Io);
    }
    for (const fs::path& p : {png_path, jpg_path}) {
        const auto bytes = slurp(p);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == old) << p << " holds " << bytes.size() << " bytes";
    }
    // Listing the folder shows that the failed writes left no partial or temporary file beside the
    // two targets.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"informe.jpg", "informe.png"}));

    // Once the limit is gone, the same write succeeds and replaces the old contents with a PNG
    // that decodes to the exact noisy pixels.
    ASSERT_TRUE(png::write_png_file(png_path, noisy, 300, 300));
    EXPECT_EQ(*quilmark::encode::read_image_file(png_path), noisy);
}

TEST(Lanczos, ExactSizesIncludingExtremes) {
    // A solid colour stays the same under Lanczos at any size, so the centre pixel's blue must be
    // within 1 of 30, even for one-pixel strips and 900-pixel stretches.
    RgbaImage img = solid(37, 23, 10, 20, 30, 255);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 900}, {900, 1}, {74, 46}, {18, 11}, {37, 1}, {3, 23}};
    for (auto [w, h] : sizes) {
        auto r = quilmark::encode::resize::lanczos3(img, w, h);
        ASSERT_TRUE(r) << w << "x" << h;
        EXPECT_EQ(r->width, w);
        EXPECT_EQ(r->height, h);
        EXPECT_NEAR(r->at(w / 2, h / 2)[2], 30, 1) << w << "x" << h;
    }
    // Enlarging a single pixel must reproduce it; here it is read at the far corner.
    auto from_one = quilmark::encode::resize::lanczos3(solid(1, 1, 9, 9, 9, 9), 5, 3);
    ASSERT_TRUE(from_one);
    EXPECT_EQ(from_one->at(4, 2)[0], 9);
}

TEST(Decode, ByContentNotName) {
    TempDir dir;
    RgbaImage img = solid(8, 8, 1, 2, 3, 200);
    auto bytes = png::encode_png(img, true);
    // PNG bytes under a .jpg name: the decoder must go by the leading bytes, not the extension.
    const fs::path disguised = dir.path / "looks.jpg";
    std::ofstream(disguised, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                     std::streamsize(bytes->size()));
    auto back = quilmark::encode::read_image_file(disguised);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, img);

    using F = quilmark::encode::ImageFormat;
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'}, jpeg = {0xff, 0xd8, 0xff, 0xe0};
    // Formats are recognised by signature, and text such as an SVG opening is Unknown.
    EXPECT_EQ(quilmark::encode::sniff_format(gif), F::Gif);
    EXPECT_EQ(quilmark::encode::sniff_format(jpeg), F::Jpeg);
    EXPECT_EQ(quilmark::encode::sniff_format(std::vector<uint8_t>{'<', 's', 'v', 'g'}), F::Unknown);

    // A missing file is an Io error. Content that cannot be decoded is an Image error: an empty
    // buffer, a PNG cut at 40 bytes, and a bare JPEG signature that still sniffs as Jpeg.
    auto missing = quilmark::encode::read_image_file(dir.path / "nope.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), quilmark::AppError::Kind::Io);
    for (const std::vector<uint8_t>& junk : {std::vector<uint8_t>{'<', 's', 'v', 'g', '>'}, std::vector<uint8_t>{},
                                             std::vector<uint8_t>(bytes->begin(), bytes->begin() + 40), jpeg}) {
        auto r = quilmark::encode::decode_image(junk);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Image);
    }

    // A GIF through libvips.
    const uint8_t tiny_gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c,
                                0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00,
                                0x3b};
    auto g = quilmark::encode::decode_image(std::span<const uint8_t>(tiny_gif, sizeof tiny_gif));
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(g->width, 1u);
    EXPECT_EQ(g->at(0, 0)[0], 255);
    EXPECT_EQ(g->at(0, 0)[3], 255);
}

TEST(Decode, HeaderSizeIsReadWithoutDecoding) {
    using quilmark::encode::ImageSize;
    using quilmark::encode::read_image_size;
    const RgbaImage img = solid(8, 6, 1, 2, 3, 255);
    const auto png_bytes = *png::encode_png(img, true);
    const auto jpeg_bytes = *jpg::encode_jpeg(img, 80);
    // Only headers are read: PNG keeps width and height as big-endian 32-bit values at bytes 16
    // and 20, after the signature and the IHDR length and type.
    EXPECT_EQ(read_image_size(png_bytes), (ImageSize{8, 6}));
    EXPECT_EQ(read_image_size(jpeg_bytes), (ImageSize{8, 6}));
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x2c, 0x01, 0x03, 0x00};
    // GIF stores width and height as little-endian 16-bit values after the six-byte signature, so
    // 0x2c, 0x01 reads as 300 and 0x03, 0x00 as 3.
    EXPECT_EQ(read_image_size(gif), (ImageSize{300, 3}));

    // A header that claims more than a picture may take is read, not decoded.
    std::vector<uint8_t> claiming(png_bytes.begin(), png_bytes.begin() + 24);
    for (size_t at : {16u, 20u}) {
        claiming[at] = 0, claiming[at + 1] = 0, claiming[at + 2] = 0xc3, claiming[at + 3] = 0x50;  // 50000
    }
    ASSERT_EQ(read_image_size(claiming), (ImageSize{50000, 50000}));
    // fits_decoded_cap then refuses that size while 16384 x 8192 fits, which lets a size be
    // checked before any decode.
    EXPECT_FALSE(quilmark::encode::fits_decoded_cap(ImageSize{50000, 50000}));
    EXPECT_TRUE(quilmark::encode::fits_decoded_cap(ImageSize{16384, 8192}));

    // Empty input, a PNG cut before its height, a four-byte JPEG and unknown text all give no size
    // rather than an error.
    for (const std::vector<uint8_t>& junk :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(png_bytes.begin(), png_bytes.begin() + 20),
          std::vector<uint8_t>(jpeg_bytes.begin(), jpeg_bytes.begin() + 4), std::vector<uint8_t>{'<', 's', 'v', 'g'}}) {
        EXPECT_EQ(read_image_size(junk), std::nullopt) << junk.size();
    }
}

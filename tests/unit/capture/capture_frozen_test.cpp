// Reading the frozen displays: the selection's cut (never pixels from beyond
// its display's edge), the bitmap, the picture of every display.
#include <gtest/gtest.h>

#include "capture/frozen.hpp"

using namespace quilmark;
using namespace quilmark::capture;

namespace {

// Every pixel tells where it is: R, G = x, y within the picture, B = the display.
std::shared_ptr<const FrozenDisplay> frozen(uint32_t id, int32_t x, uint32_t w, uint32_t h, uint32_t scale = 1) {
    FrozenDisplay f;
    f.monitor.id = id;
    f.monitor.x = x;
    f.monitor.width = w;
    f.monitor.height = h;
    // The picture holds scale pixels per point in each direction, so the monitor size is in points
    // and the image is w*scale by h*scale.
    f.image = RgbaImage(w * scale, h * scale);
    for (uint32_t py = 0; py < h * scale; ++py)
        for (uint32_t px = 0; px < w * scale; ++px) {
            uint8_t* p = f.image.at(px, py);
            // Stored as uint8_t, coordinates wrap modulo 256, so every origin a test checks stays
            // below 256.
            p[0] = uint8_t(px);
            p[1] = uint8_t(py);
            p[2] = uint8_t(id);
            p[3] = 255;
        }
    return std::make_shared<const FrozenDisplay>(std::move(f));
}

// Checks that the cut's top-left pixel came from position (x, y) on display id. The ASSERT stops
// the test from reading an empty picture.
void expect_origin(const RgbaImage& img, uint32_t x, uint32_t y, uint32_t id) {
    ASSERT_GT(img.width, 0u);
    EXPECT_EQ(img.at(0, 0)[0], x);
    EXPECT_EQ(img.at(0, 0)[1], y);
    EXPECT_EQ(img.at(0, 0)[2], id);
}

}  // namespace

TEST(CropFrozenRegion, CutsTheRegionFromTheDisplayHoldingItsCentre) {
    const FrozenList list{frozen(0, 0, 100, 50), frozen(1, 100, 100, 50)};
    // Display 0 spans x 0..100, so the 20x10 cut starts at local (10,5), and its last pixel has x
    // 10+19 = 29.
    auto left = crop_frozen_region(list, Rect{10, 5, 20, 10});
    ASSERT_TRUE(left);
    EXPECT_EQ(left->width, 20u);
    EXPECT_EQ(left->height, 10u);
    expect_origin(*left, 10, 5, 0);
    EXPECT_EQ(left->at(19, 9)[0], 29);

    // Display 1 starts at x 100, so global x 130 is local x 30.
    auto right = crop_frozen_region(list, Rect{130, 20, 10, 10});
    ASSERT_TRUE(right);
    expect_origin(*right, 30, 20, 1);
}

TEST(CropFrozenRegion, RegionLeavingItsDisplayKeepsOnlyThePixelsOnIt) {
    const FrozenList list{frozen(0, 0, 100, 50), frozen(1, 100, 100, 50)};
    struct Case {
        Rect region;
        uint32_t width, height, x, y, id;
    } cases[] = {
        {Rect{-10, 0, 40, 20}, 30, 20, 0, 0, 0},    // starts left of the display
        {Rect{180, 40, 40, 20}, 20, 10, 80, 40, 1},  // runs past the right and bottom edges
        {Rect{5, -30, 10, 50}, 10, 20, 5, 0, 0},    // starts above
    };
    // Each expected size is the region's overlap with the display it lands on. For example,
    // {180,40,40,20} on display 1 (x 100..200, y 0..50) keeps x 180..200 and y 40..50, which is
    // 20x10 starting at local (80,40).
    for (const Case& c : cases) {
        auto img = crop_frozen_region(list, c.region);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        expect_origin(*img, c.x, c.y, c.id);
    }
}

// An empty list, a region wholly off the display, and a zero-width region each give the error
// texts shown.
TEST(CropFrozenRegion, Failures) {
    EXPECT_EQ(crop_frozen_region({}, Rect{0, 0, 5, 5}).error().display(), "no hay pantalla congelada");
    const FrozenList list{frozen(0, 0, 100, 50)};
    EXPECT_EQ(crop_frozen_region(list, Rect{500, 500, 5, 5}).error().display(),
              "la selección queda fuera de la pantalla");
    EXPECT_EQ(crop_frozen_region(list, Rect{10, 10, 0, 5}).error().display(),
              "la selección queda fuera de la pantalla");
}

TEST(CropFrozenRegion, ScaledDisplayCutsInPixels) {
    const FrozenList list{frozen(0, 0, 60, 40, 2)};
    // At 2 pixels per point the region is doubled: {10,5,20,10} becomes a 40x20 pixel cut that
    // starts at pixel (20,10).
    auto img = crop_frozen_region(list, Rect{10, 5, 20, 10});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 40u);
    EXPECT_EQ(img->height, 20u);
    expect_origin(*img, 20, 10, 0);

    const FrozenList retina{frozen(3, 0, 1440, 900, 2)};
    auto cut = crop_frozen_region(retina, Rect{100, 50, 200, 100});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 400u);
    EXPECT_EQ(cut->height, 200u);
    expect_origin(*cut, 200, 100, 3);
}

TEST(FindFrozen, UnknownDisplay) {
    const FrozenList list{frozen(0, 0, 10, 10)};
    // Lookup is by monitor id, and the error for an unknown id names that id.
    EXPECT_TRUE(find_frozen(list, 0));
    EXPECT_EQ(find_frozen(list, 3).error().display(), "el monitor 3 no tiene captura congelada");
}

TEST(EncodeBmp, TwoByOnePicture) {
    RgbaImage img(2, 1);
    const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(std::begin(px), std::end(px), img.pixels.begin());
    const std::string bmp = encode_bmp(img);
    // A 54-byte header plus 2 pixels of 4 bytes each gives 62 bytes.
    ASSERT_EQ(bmp.size(), 62u);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16 |
               uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), 62u);
    // The header fields are: pixel data offset 54, info header size 40, width 2, height 1, 32 bits
    // per pixel, image size 8, and horizontal resolution 2835 per metre.
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 2u);
    EXPECT_EQ(u32(22), 1u);
    EXPECT_EQ(uint8_t(bmp[28]), 32);
    EXPECT_EQ(u32(34), 8u);
    EXPECT_EQ(u32(38), 2835u);
    const std::string pixels = bmp.substr(54);
    // Each RGBA pixel is written as B, G, R, A.
    EXPECT_EQ(pixels, std::string("\x03\x02\x01\x04\x07\x06\x05\x08", 8));
}

TEST(EncodeBmp, RowsBottomUp) {
    RgbaImage img(1, 2);
    img.at(0, 0)[0] = 10;
    img.at(0, 1)[0] = 20;
    const std::string bmp = encode_bmp(img);
    // Rows are written bottom-up, so the second row comes first at offset 54. Its red is byte 2 of
    // the B, G, R, A order, which is 20.
    EXPECT_EQ(uint8_t(bmp[54 + 2]), 20);
    EXPECT_EQ(uint8_t(bmp[58 + 2]), 10);
}

TEST(CombineFrozen, MixedScalesOnOneCanvas) {
    // A 2x display of 4 x 2 points at (0, 0) and a 1x display of 3 x 3 at (4, 0).
    const FrozenList list{frozen(0, 0, 4, 2, 2), frozen(1, 4, 3, 3)};
    auto combined = combine_frozen(list);
    ASSERT_TRUE(combined);
    const auto& [canvas, box] = *combined;
    // The box is the union in points: 4 wide plus 3 wide gives 7, and the height is max(2, 3) = 3.
    EXPECT_EQ(box, (Rect{0, 0, 7, 3}));
    // The canvas uses the 2x display's density, so the 7x3 point box becomes 14x6 pixels.
    EXPECT_EQ(canvas.width, 14u);
    EXPECT_EQ(canvas.height, 6u);
    EXPECT_EQ(canvas.at(0, 0)[3], 255);
    // Display 1 starts at point x 4, which is pixel x 8.
    EXPECT_EQ(canvas.at(8, 0)[2], 1);   // the second display starts at 2 x 4
    EXPECT_EQ(canvas.at(0, 5)[3], 0);   // below the first display: transparent
    EXPECT_EQ(combine_frozen({}).error().display(), "No screens available");
}

TEST(CombineFrozen, TooLarge) {
    FrozenDisplay f;
    f.monitor.width = 20000;
    f.monitor.height = 10;
    f.monitor.x = 0;
    FrozenDisplay g = f;
    // Two strips 20000 points wide with their tops 9990 points apart span 20000x10000 points,
    // which is rejected as too large.
    g.monitor.y = 9990;
    const FrozenList list{std::make_shared<const FrozenDisplay>(f), std::make_shared<const FrozenDisplay>(g)};
    EXPECT_EQ(combine_frozen(list).error().display(), "Combined screenshot is too large");
}

// Opaque words whatever the alpha, rows at the given stride with the padding untouched.
TEST(ToXrgb32, WordsPerPixelAtTheStride) {
    RgbaImage img(2, 2);
    const uint8_t px[] = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 1};
    std::copy(std::begin(px), std::end(px), img.pixels.begin());
    // Six words hold two rows at a 12-byte stride. The third word of each row is padding and must
    // keep 0xdeadbeef.
    std::vector<uint32_t> out(6, 0xdeadbeef);
    to_xrgb32(img, reinterpret_cast<uint8_t*>(out.data()), 3 * 4);
    // Each pixel becomes 0xffRRGGBB whatever its alpha.
    EXPECT_EQ(out, (std::vector<uint32_t>{0xff010203, 0xff040506, 0xdeadbeef, 0xff070809, 0xff0a0b0c, 0xdeadbeef}));
}

// Under a veil that keeps 140/255 of each channel, rounded as a blend does.
TEST(ToXrgb32, ScaledChannels) {
    RgbaImage img(2, 1);
    const uint8_t px[] = {255, 128, 0, 255, 1, 2, 200, 255};
    std::copy(std::begin(px), std::end(px), img.pixels.begin());
    std::vector<uint32_t> out(2);
    to_xrgb32(img, reinterpret_cast<uint8_t*>(out.data()), 2 * 4, 140);
    // Each channel is scaled by 140/255 and rounded: 255 gives 140 (0x8c), 128 gives 70.3, so 70
    // (0x46), 200 gives 109.8, so 110 (0x6e), and 1 and 2 both give 1.
    EXPECT_EQ(out, (std::vector<uint32_t>{0xff8c4600, 0xff01016e}));
}

/*
 * Checks the crop, scaling and frame helpers against values worked out by hand, so a change to any
 * rounding rule shows up as an exact mismatch. pattern fills each pixel from its coordinates, and
 * px reads one pixel back as a marco::Pixel for whole-pixel comparison. Crop tests go from
 * fractions to pixel rectangles to copied pixels. Scaling tests check the weight and index tables
 * before the pixels those tables produce. Frame tests check blending and backgrounds before whole
 * canvases with and without shadow.
 */
#include <gtest/gtest.h>

#include "test_support/painted_image.hpp"

#include "encode/escalar.hpp"
#include "encode/marco.hpp"

using namespace quilmark::encode::escalar;
namespace marco = quilmark::encode::marco;
using quilmark::RgbaImage;

namespace {
// Each channel is a different function of x and y, wrapped to a byte, so a crop or resize that
// picks the wrong source pixel shows a different value; alpha falls by one per column.
RgbaImage pattern(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 37 + y), p[1] = uint8_t(y * 11), p[2] = uint8_t((x ^ y) * 5), p[3] = uint8_t(255 - x);
    });
}
// Copies the four channels at (x, y) so expectations can compare a whole pixel at once.
marco::Pixel px(const RgbaImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}
}  // namespace

TEST(Crop, NormaliseAndPixels) {
    // Each axis is put in order and clamped to 0..1: x 0.5 and 0.2 become 0.2..0.5, and y 0.9 and
    // -0.3 become 0.0..0.9.
    EXPECT_EQ(normalize_crop({0.5f, 0.9f, 0.2f, -0.3f}), (Recorte{0.2f, 0.0f, 0.5f, 0.9f}));
    // A crop of zero area still yields one pixel, and a crop at 1, 1 is pulled back to start on
    // the last pixel, 99.
    EXPECT_EQ(crop_to_pixels({0, 0, 0, 0}, 100, 100), (PixelRect{0, 0, 1, 1}));
    EXPECT_EQ(crop_to_pixels({1, 1, 1, 1}, 100, 100), (PixelRect{99, 99, 1, 1}));
    // Fractions are unordered here too: x 0.2..0.5 of 100 gives 20..50, width 30, and y 0.25..0.75
    // of 40 gives 10..30, height 20.
    EXPECT_EQ(crop_to_pixels({0.5f, 0.25f, 0.2f, 0.75f}, 100, 40), (PixelRect{20, 10, 30, 20}));
    // Out-of-range fractions clamp to the whole image, and an image of zero size gives an empty
    // rectangle.
    EXPECT_EQ(crop_to_pixels({-1, -1, 2, 2}, 7, 3), (PixelRect{0, 0, 7, 3}));
    EXPECT_EQ(crop_to_pixels({0.2f, 0.2f, 0.8f, 0.8f}, 0, 0), (PixelRect{0, 0, 0, 0}));
    RgbaImage img = pattern(10, 6);
    // The rectangle is x, y, width, height, so 4 x 3 from (3, 2) ends at (6, 4), which the second
    // check pins down.
    RgbaImage c = crop(img, {3, 2, 4, 3});
    EXPECT_EQ(px(c, 0, 0), px(img, 3, 2));
    EXPECT_EQ(px(c, 3, 2), px(img, 6, 4));
}

TEST(Scale, TablesByHand) {
    // 3 -> 1: weights 21845, 21845 and 21846 (the last of the equal largest).
    auto w = area_weights(3, 1);
    // Shrinking 3 to 1 gives one output that starts at source index 0 and spans all three inputs;
    // weights are in units of 1/65536, and 65536 / 3 leaves a remainder of one.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, 0u);
    EXPECT_EQ(w[0].weights, (std::vector<uint32_t>{21845, 21845, 21846}));
    // 4 -> 3: scale 4/3; every output sums to 65536.
    for (const auto& s : area_weights(4, 3)) {
        // For a non-integer ratio the weight sets differ per output, but each must still total
        // 65536 so that flat areas keep their value.
        uint32_t sum = 0;
        for (auto x : s.weights) sum += x;
        EXPECT_EQ(sum, 65536u);
    }
    // 2 -> 4: step 32768; p = max((2i+1)*32768/2 - 32768, 0).
    auto t = index_tables(2, 4);
    // For t[3], p = 7 * 16384 - 32768 = 81920, which splits into index 1 and fraction 16384; for i
    // = 0 the formula goes negative and is clamped to 0.
    EXPECT_EQ(t[0], (AxisSample{0, 1, 0}));
    EXPECT_EQ(t[1], (AxisSample{0, 1, 16384}));
    EXPECT_EQ(t[2], (AxisSample{0, 1, 49152}));
    EXPECT_EQ(t[3], (AxisSample{1, 1, 16384}));
}

TEST(Scale, ValuesByHand) {
    RgbaImage one(1, 1, {10, 20, 30, 40});
    // A single pixel scaled up must fill all nine outputs with the same value.
    RgbaImage up = resize_to(one, 3, 3);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(px(up, i % 3, i / 3), (marco::Pixel{10, 20, 30, 40}));

    // Straight alpha: a transparent pixel's colour takes part in the mix.
    RgbaImage pair(2, 1, {200, 0, 0, 0, 0, 0, 100, 255});
    // Colour and alpha are interpolated separately, so the red of the fully transparent left pixel
    // reaches the second output; alpha 255 * 16384 / 65536 = 63.75 truncates to 63.
    RgbaImage wide = upscale(pair, 4, 1);
    // i = 1: f = 16384 -> 200*49152/65536 = 150, blue 100*16384/65536 = 25, alpha 63.
    EXPECT_EQ(px(wide, 1, 0), (marco::Pixel{150, 0, 25, 63}));

    RgbaImage three(3, 1, {30, 0, 0, 255, 60, 0, 0, 255, 91, 0, 0, 255});
    // The last weight is one larger, so the last input counts slightly more; adding 2^31, half of
    // 2^32, rounds to nearest before the shift.
    RgbaImage down = downscale(three, 1, 1);
    // (21845*30 + 21845*60 + 21846*91) * 65536 + 2^31 >> 32 = 60.33 -> 60
    EXPECT_EQ(px(down, 0, 0), (marco::Pixel{60, 0, 0, 255}));
}

TEST(Scale, ExactSizesTable) {
    // Sizes cover identity, a swapped aspect, 1 x 1, extreme strips and odd ratios on both sides
    // of 100 x 50; each result must hold exactly w * h * 4 bytes.
    const RgbaImage src = pattern(100, 50);
    const std::pair<uint32_t, uint32_t> sizes[] = {{100, 50}, {50, 100}, {1, 1},   {1, 500}, {3000, 1},
                                                   {200, 100}, {33, 17},  {101, 49}, {7, 300}};
    for (auto [w, h] : sizes) {
        RgbaImage r = resize_to(src, w, h);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(r.pixels.size(), size_t(w) * h * 4);
    }
    // One axis grows, the other shrinks: shrink to 50x50 first, then enlarge.
    EXPECT_EQ(resize_to(src, 50, 100), upscale(downscale(src, 50, 50), 50, 100));
    EXPECT_EQ(resize_to(pattern(1, 1), 1, 1), pattern(1, 1));
    // A 1 x 1000 strip to 1000 x 1 and back keeps sizes.
    RgbaImage tall = pattern(1, 1000);
    EXPECT_EQ(resize_to(tall, 1000, 1).width, 1000u);
    // Empty source: transparent target of the exact size.
    EXPECT_EQ(resize_to(RgbaImage(0, 5), 4, 2), RgbaImage(4, 2));
    EXPECT_EQ(resize_to(RgbaImage(0, 5), 4, 9), RgbaImage(4, 9));
}

TEST(Frame, BlendAndBackgrounds) {
    // The first pixel is laid over the second: an opaque top replaces the bottom outright, and a
    // fully transparent top leaves the bottom as it was, its alpha included. A partly transparent
    // top over a transparent bottom still comes out at alpha 255.
    EXPECT_EQ(marco::blend_colors({1, 2, 3, 255}, {9, 9, 9, 9}), (marco::Pixel{1, 2, 3, 255}));
    EXPECT_EQ(marco::blend_colors({1, 2, 3, 0}, {9, 9, 9, 9}), (marco::Pixel{9, 9, 9, 9}));
    // (200*100 + 50*155)/255 = 108.8 -> 108
    EXPECT_EQ(marco::blend_colors({200, 0, 255, 100}, {50, 0, 0, 0}), (marco::Pixel{108, 0, 100, 255}));
    using B = marco::Background;
    // Names match case-sensitively: "Negro" and an empty name fall back to White, while "negro"
    // selects Negro.
    EXPECT_EQ(marco::background_from_name("Negro"), B::White);
    EXPECT_EQ(marco::background_from_name(""), B::White);
    EXPECT_EQ(marco::background_from_name("negro"), B::Negro);
    EXPECT_EQ(marco::background_at(B::Atardecer, 0, 0, 1, 1), (marco::Pixel{88, 116, 245, 255}));
    EXPECT_EQ(marco::background_at(B::Gris, 3, 3, 9, 9), (marco::Pixel{232, 232, 234, 255}));
    // t = (5+5)/(10+10) = 0.5: menta (45, 164, 192)
    EXPECT_EQ(marco::background_at(B::Menta, 5, 5, 10, 10), (marco::Pixel{45, 164, 192, 255}));
}

TEST(Frame, CanvasAndShadowByHand) {
    // The expected values fit an offset of 0.22 * m truncated and a radius of 0.45 * m, not below
    // 1. So m = 1 gives 0 and 1.0, m = 400 gives 88 and 180, and m = 10 gives 2.2, which becomes
    // 2.
    EXPECT_EQ(marco::shadow_offset(1), 0);
    EXPECT_EQ(marco::shadow_radius(1), 1.0f);
    EXPECT_EQ(marco::shadow_offset(400), 88);
    EXPECT_EQ(marco::shadow_radius(400), 180.0f);
    EXPECT_EQ(marco::shadow_offset(10), 2);  // 2.2

    // Only red and alpha are set, so every image pixel is expected to read 255, 0, 0, 255.
    RgbaImage img(5, 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i] = 255, img.pixels[i + 3] = 255;
    // A margin of 10 goes on each side. Width 5 + 20 = 25 is odd and grows to 26, while height 4 +
    // 20 = 24 stays. The image sits at x 10..14, y 10..13, and the columns just outside it show
    // the Negro background.
    RgbaImage framed = marco::apply_frame(img, 10, marco::Background::Negro, false);
    EXPECT_EQ(framed.width, 26u);
    EXPECT_EQ(framed.height, 24u);
    EXPECT_EQ(px(framed, 10, 10), (marco::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(px(framed, 14, 13), (marco::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(px(framed, 9, 10), (marco::Pixel{18, 18, 20, 255}));
    EXPECT_EQ(px(framed, 15, 10), (marco::Pixel{18, 18, 20, 255}));
    // A 6 x 4 image also ends at width 26, since 6 + 20 is already even.
    EXPECT_EQ(marco::apply_frame(RgbaImage(6, 4), 10, marco::Background::White, false).width, 26u);

    // Shadow with m = 10 on white: off = 2, R = 4.5. Directly under the image
    // (inside the shifted rectangle) alpha is 107: 255*148/255 = 148.
    RgbaImage shadowed = marco::apply_frame(img, 10, marco::Background::White, true);
    EXPECT_EQ(px(shadowed, 12, 14), (marco::Pixel{148, 148, 148, 255}));  // dy = 0 below the image
    // Row 16 lies 1 below the shifted rectangle (rows 12..15): d = 1,
    // alpha = floor((1 - 1/4.5) * 0.42 * 255) = 83; 255*172/255 = 172.
    EXPECT_EQ(px(shadowed, 12, 16), (marco::Pixel{172, 172, 172, 255}));
    // Far away: untouched white. Over the image: the opaque image wins.
    EXPECT_EQ(px(shadowed, 0, 0), (marco::Pixel{255, 255, 255, 255}));
    EXPECT_EQ(px(shadowed, 10, 10), (marco::Pixel{255, 0, 0, 255}));
    // Transparent image pixels show the shadow beneath them.
    RgbaImage clear(2, 2);
    // Margin 1 gives shadow offset 0, so the shadow lies exactly under the transparent image.
    // Pixel (1, 1) is an image pixel and shows white darkened by alpha 107 to 148.
    RgbaImage on_shadow = marco::apply_frame(clear, 1, marco::Background::White, true);
    EXPECT_EQ(on_shadow.width, 4u);
    EXPECT_EQ(px(on_shadow, 1, 1), (marco::Pixel{148, 148, 148, 255}));

    // 1 x 1 image, margin 1: canvas 4 x 4 (odd width and height gain one).
    RgbaImage dot(1, 1, {0, 0, 255, 255});
    RgbaImage tiny = marco::apply_frame(dot, 1, marco::Background::Gris, false);
    EXPECT_EQ(tiny.width, 4u);
    EXPECT_EQ(tiny.height, 4u);
    EXPECT_EQ(px(tiny, 1, 1), (marco::Pixel{0, 0, 255, 255}));
    // (3, 3) lies in the extra row and column added to reach an even size, and holds plain
    // background.
    EXPECT_EQ(px(tiny, 3, 3), (marco::Pixel{232, 232, 234, 255}));
}

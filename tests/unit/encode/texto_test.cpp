/*
 * Tests split_lines and render_text. Lines split only on LF, with a single trailing LF dropped.
 * Each line is 1.5 times the font size tall. The tests also cover the width and pixel caps, where
 * ink lands, straight-alpha colour, and tolerance of CJK text and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "encode/texto.hpp"

using quilmark::encode::texto::render_text;
using quilmark::encode::texto::split_lines;

namespace {
// Rows and columns holding ink.
struct Ink {
    // With min starting at UINT32_MAX and max at 0, an inkless image leaves min above max; check
    // count before using the bounds.
    uint32_t min_x = UINT32_MAX, max_x = 0, min_y = UINT32_MAX, max_y = 0;
    size_t count = 0;
};
Ink ink_of(const quilmark::RgbaImage& img) {
    Ink ink;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.at(x, y)[3] > 0) {
                ++ink.count;
                ink.min_x = std::min(ink.min_x, x), ink.max_x = std::max(ink.max_x, x);
                ink.min_y = std::min(ink.min_y, y), ink.max_y = std::max(ink.max_y, y);
            }
    return ink;
}
}  // namespace

TEST(SplitLines, LineFeedRules) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("12"), V{"12"});
    EXPECT_EQ(split_lines("12\n"), V{"12"});
    EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
    // Only LF separates lines: a CR just before an LF goes with it, while a lone trailing CR stays
    // in the text.
    EXPECT_EQ(split_lines("a\r\nb\r"), (V{"a", "b\r"}));
    // A lone LF is one empty line, because only the final terminator is dropped.
    EXPECT_EQ(split_lines("\n"), V{""});
}

TEST(RenderText, BitmapGeometry) {
    auto one = render_text("12", 20, {0, 0, 0});
    ASSERT_TRUE(one);
    // Each line is 1.5 times the font size: size 20 gives 30 rows, and three lines give 90.
    EXPECT_EQ(one->height, 30u);
    auto three = render_text("a\nb\nc", 20, {0, 0, 0});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->height, 90u);
    auto with_lf = render_text("12\n", 20, {0, 0, 0});
    ASSERT_TRUE(with_lf);
    EXPECT_EQ(*with_lf, *one);
    auto gap = render_text("a\n\nb", 20, {0, 0, 0});
    ASSERT_TRUE(gap);
    // An empty middle line still takes a full line height.
    EXPECT_EQ(gap->height, 90u);

    auto empty = render_text("", 20, {0, 0, 0});
    ASSERT_TRUE(empty);
    // Empty text still yields a 5x1 bitmap with no ink instead of failing.
    EXPECT_EQ(empty->width, 5u);
    EXPECT_EQ(empty->height, 1u);
    EXPECT_EQ(ink_of(*empty).count, 0u);

    auto tiny = render_text("x", 0, {0, 0, 0});  // 1-px font, line height 1
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->height, 1u);
    auto big = render_text("x", 600, {0, 0, 0});  // 512-px font, line height 900
    ASSERT_TRUE(big);
    EXPECT_EQ(big->height, 900u);
    EXPECT_GT(ink_of(*big).max_y - ink_of(*big).min_y, 200u);
}

TEST(RenderText, WidthLimitAndPixelLimit) {
    const std::string wide(2000, 'W');
    // 2000 wide glyphs at size 100 overflow, so the width stops at 16384 while the height stays at
    // one 150-row line.
    auto capped = render_text(wide, 100, {0, 0, 0});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->width, 16384u);
    EXPECT_EQ(capped->height, 150u);
    // At size 683 one line is 683*1.5 = 1024.5 rows, which becomes 1025.
    EXPECT_FALSE(render_text(wide, 683, {0, 0, 0}));  // 16384 x 1025 > 16,777,216
}

TEST(RenderText, InkInColourInsideTheInsetLineBoxes) {
    auto bmp = render_text("Hello\nWorld", 24, {200, 40, 10});
    ASSERT_TRUE(bmp);
    const Ink ink = ink_of(*bmp);
    ASSERT_GT(ink.count, 50u);
    // Ink is inset at least 2 pixels from the left and top edges.
    EXPECT_GE(ink.min_x, 2u);
    EXPECT_GE(ink.min_y, 2u);
    EXPECT_LE(ink.max_x, bmp->width - 1);
    // Both lines carry ink: one in each 36-px line box.
    bool first = false, second = false;
    // At size 24 each line box is 36 rows, so rows below 36 belong to the first line.
    for (uint32_t y = 0; y < bmp->height; ++y)
        for (uint32_t x = 0; x < bmp->width; ++x) {
            const uint8_t* p = bmp->at(x, y);
            if (p[3] == 0) continue;
            (y < 36 ? first : second) = true;
            // Straight alpha: the colour survives anti-aliasing within rounding.
            if (p[3] > 64) {
                EXPECT_NEAR(p[0], 200, 4);
                EXPECT_NEAR(p[1], 40, 4);
                EXPECT_NEAR(p[2], 10, 4);
            }
        }
    EXPECT_TRUE(first && second);
    // The width follows the widest line plus 4.
    auto hello = render_text("Hello", 24, {0, 0, 0});
    auto world = render_text("World", 24, {0, 0, 0});
    // The two-line width equals the wider single line's width, so stacking lines does not widen
    // the bitmap.
    EXPECT_EQ(bmp->width, std::max(hello->width, world->width));
}

TEST(RenderText, CjkAndBrokenUtf8) {
    auto cjk = render_text("截图 テスト", 30, {0, 0, 255});
    ASSERT_TRUE(cjk);
    EXPECT_GT(ink_of(*cjk).count, 100u);
    // The invalid byte between the letters must not fail rendering; a and b still leave ink.
    auto broken = render_text("a\xff" "b", 30, {0, 0, 0});
    ASSERT_TRUE(broken);
    EXPECT_GT(ink_of(*broken).count, 10u);
}

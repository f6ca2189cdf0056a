// Recognised rows laid out as lines and paragraphs.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ocr_layout.hpp"

namespace {

using quilmark::Row;
namespace layout = quilmark::platform::ocr_layout;

// The arguments are text, x, y, width and height, in the field order of Row.
Row row(const char* text, double x, double y, double w, double h) { return Row{text, x, y, w, h}; }

TEST(OcrLayout, ScaleRowsKeepsOrder) {
    // x and width are multiplied by 1000 and y and height by 400, so 0.5 becomes 500, 0.25 becomes
    // 100, 0.1 becomes 100 and 0.05 becomes 20. The output keeps the input order even though "a"
    // lies above "b".
    auto s = layout::scale_rows({row("b", 0.5, 0.25, 0.1, 0.05), row("a", 0, 0, 1, 1)}, 1000, 400);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], row("b", 500, 100, 100, 20));
    EXPECT_EQ(s[1], row("a", 0, 0, 1000, 400));
}

// Rows 20 high placed 22 apart continue a paragraph. At y=37 the gap is 37 − 20 = 17 = 0.85 × 20,
// which already breaks. A row overlapping the line above by exactly 20 (0–400 against 380–780), or
// a full-width row shifted 14 to the right, starts a new line but not a paragraph. A row half as
// wide as its neighbour ends its paragraph.
TEST(OcrLayout, Paragraphs) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        const char* text;
    } cases[] = {
        {"continuing rows join", {row("Hello", 0, 0, 400, 20), row("world", 0, 22, 400, 20)}, "Hello world"},
        {"CJK joins without space", {row("中文", 0, 0, 400, 20), row("段落", 0, 22, 400, 20)}, "中文段落"},
        {"no space before a comma", {row("Hello", 0, 0, 400, 20), row(",world", 0, 22, 400, 20)}, "Hello,world"},
        {"wide gap is a paragraph", {row("Hello", 0, 0, 400, 20), row("world", 0, 50, 400, 20)}, "Hello\n\nworld"},
        {"gap of exactly 0.85 × ref breaks", {row("Hello", 0, 0, 400, 20), row("world", 0, 37, 400, 20)},
         "Hello\n\nworld"},
        {"twice as tall is a paragraph", {row("Hello", 0, 0, 400, 20), row("world", 0, 22, 400, 40)},
         "Hello\n\nworld"},
        {"short line ends its paragraph", {row("Hello", 0, 0, 200, 20), row("world", 0, 22, 400, 20)},
         "Hello\n\nworld"},
        {"a wider line within two rows makes the line short",
         {row("one", 0, 0, 300, 20), row("two", 0, 22, 300, 20), row("three", 0, 44, 300, 20),
          row("four", 0, 66, 400, 20)},
         "one two\n\nthree\n\nfour"},
        {"overlap of exactly ref does not continue", {row("Hello", 0, 0, 400, 20), row("world", 380, 22, 400, 20)},
         "Hello\nworld"},
        {"full line out of line", {row("Hello", 0, 0, 400, 20), row("world", 14, 22, 400, 20)}, "Hello\nworld"},
        {"bullets keep their lines", {row("• first", 0, 0, 400, 20), row("• second", 0, 22, 400, 20)},
         "• first\n• second"},
        {"item continuation joins at the text edge",
         {row("1. Intro", 0, 0, 400, 20), row("continued", 20, 22, 380, 20)}, "1. Intro continued"},
        {"item followed by a line at the marker edge",
         {row("1. Intro", 0, 0, 400, 20), row("apart", 0, 22, 400, 20)}, "1. Intro\napart"},
        {"list ends after a break", {row("- a", 0, 0, 400, 20), row("b", 20, 22, 380, 20), row("c", 20, 44, 380, 20)},
         "- a b c"},
        {"spaces collapse, CJK spaces vanish", {row("a    b", 0, 0, 400, 20), row("中文 段落", 0, 100, 400, 20)},
         "a b\n\n中文段落"},
        {"blank and empty rows contribute nothing",
         {row("   ", 0, 0, 400, 20), row("x", 0, 0, 0, 20), row("y", 0, 0, 10, 0), row("kept", 0, 0, 400, 20)},
         "kept"},
        {"no rows", {}, ""},
    };
    // The case name is streamed so that a failure shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(layout::layout_text(c.rows), c.text) << c.name;
}

// Bullet glyphs may touch their text, but dashes need a space after them ("-x" and "—x" fail). A
// number may end in ".", ")", "、" or the full-width "．", while a full-width digit is refused.
// Numbers in brackets may mix ASCII and full-width brackets, but "( 3)", "()" and "(3" are
// refused. Leading spaces are allowed, "1.5 kg" counts, and "a." does not.
TEST(OcrLayout, ListMarkers) {
    struct Case {
        const char* text;
        bool marker;
    } cases[] = {
        {"• x", true},    {"●x", true},     {"▪ x", true},    {"◦x", true},     {"- x", true},
        {"* x", true},    {"– x", true},    {"— x", true},    {"-x", false},    {"—x", false},
        {"  • x", true},  {"1. a", true},   {"1.5 kg", true}, {"12) b", true},  {"3、c", true},
        {"7．d", true},   {"１. e", false}, {"3", false},     {"(3) f", true},  {"（12）g", true},
        {"(3）h", true},  {"（4)i", true},  {"( 3)", false},  {"()", false},    {"(3", false},
        {"a. b", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(layout::list_marker(c.text), c.marker) << c.text;
}

// join_fragments appends in place. It adds a space between Latin words and none between CJK,
// Hangul or kana. U+323AF still joins without a space, but U+323B0 gets one. No space goes before
// closing marks such as % ） ] or after opening brackets and quotes. After "。" a Latin fragment
// gets a space but a CJK one does not. An empty side adds nothing.
TEST(OcrLayout, FragmentRule) {
    struct Case {
        const char* text;
        const char* fragment;
        const char* joined;
    } cases[] = {
        {"a", "b", "a b"},        {"", "f", "f"},           {"t", "", "t"},
        {"中", "文", "中文"},     {"한", "글", "한글"},     {"か", "な", "かな"},
        {"\U00020000", "中", "\U00020000中"}, {"\U000323AF", "中", "\U000323AF中"}, {"\U000323B0", "中", "\U000323B0 中"},
        {"x", "%", "x%"},         {"x", "）", "x）"},       {"x", "]", "x]"},
        {"（", "x", "（x"},       {"“", "q", "“q"},         {"(", "x", "(x"},
        {"。", "中", "。中"},     {"。", "a", "。 a"},      {"a", "中", "a 中"},
        {"1.", "中文", "1. 中文"},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        layout::join_fragments(t, c.fragment);
        EXPECT_EQ(t, c.joined) << c.text << " + " << c.fragment;
    }
}

TEST(OcrLayout, LineBuilder) {
    // The text is trimmed and inner runs of spaces collapse. right = x + width = 10 + 300 = 310
    // and bottom = y + height = 20 + 16 = 36. For this numbered line, text_left (26) lies right of
    // left, while a plain line's text_left equals its left.
    auto line = layout::build_line(row("  2)   step  two ", 10, 20, 300, 16));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "2) step two");
    EXPECT_EQ(line->left, 10.0f);
    EXPECT_EQ(line->right, 310.0f);
    EXPECT_EQ(line->bottom, 36.0f);
    EXPECT_EQ(line->text_left, 26.0f);
    auto plain = layout::build_line(row("plain", 10, 20, 300, 16));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text_left, 10.0f);
    // Text of ideographic and no-break spaces alone counts as white space and gives no line, and
    // so does a negative width.
    EXPECT_FALSE(layout::build_line(row("\u3000\u00a0", 0, 0, 10, 10)));  // Unicode white space only
    EXPECT_FALSE(layout::build_line(row("x", 0, 0, -1, 10)));
}

}  // namespace

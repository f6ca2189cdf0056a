/*
 * Checks the UTF-8 helpers: lossy decoding that puts U+FFFD in place of bad bytes, validity
 * checks, cutting a string by code points, and trimming Unicode white space.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace text = quilmark::text;

TEST(Text, LossyDecodeReplacesInvalidSequences) {
    EXPECT_EQ(text::lossy_utf8("abc"), "abc");
    EXPECT_EQ(text::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(text::lossy_utf8("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated 3-byte sequence
    // The three bytes of an encoded surrogate are each replaced on their own, giving three
    // replacement characters.
    EXPECT_EQ(text::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_TRUE(text::is_valid_utf8("中文"));
    EXPECT_FALSE(text::is_valid_utf8("\xC0\x80"));  // overlong
}

TEST(Text, FirstCharsCountsCodePoints) {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "中";
    std::string cut = text::first_chars(s, 500);
    // 500 code points of a three-byte character make 1500 bytes. A limit larger than the string
    // returns it whole.
    EXPECT_EQ(cut.size(), 1500u);
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("  \t\n hi there \r\n"), "hi there");
    EXPECT_EQ(text::trim("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
    EXPECT_EQ(text::trim(" \n\t "), "");
}

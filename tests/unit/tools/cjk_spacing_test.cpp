// Spaces the recogniser puts between CJK characters are removed; all other
// spacing stays as recognised.
#include <gtest/gtest.h>

#include "cjk_spacing.hpp"

namespace {

using quilmark::mac_tools::remove_cjk_spaces;

TEST(CjkSpacing, RemovesOnlySpacesBetweenTwoCjkCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"中 文 段 落 识 别 测 试 。", "中文段落识别测试。"},
        {"今天 天气  很好 ， 我们", "今天天气很好，我们"},
        {"Hello world. This is paragraph one.", "Hello world. This is paragraph one."},
        {"中文 ABC 中文", "中文 ABC 中文"},
        {"版本 2.0 发布", "版本 2.0 发布"},
        {"ひら がな と カタ カナ", "ひらがなとカタカナ"},
        {"한국 어", "한국어"},
        {"全角 （ 括号 ）", "全角（括号）"},
        {"中\u3000文", "中文"},
        {" 中 文 ", " 中文 "},
        {"", ""},
        {"\xff 中 \xfe", "\xff 中 \xfe"},  // malformed bytes pass through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove_cjk_spaces(c.in), c.out) << c.in;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "core/json_depth.hpp"

namespace json_depth = quilmark::json_depth;

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        size_t limit;
        bool deeper;
    };
    const Case cases[] = {
        {"", 0, false},
        {"{}", 1, false},
        {"{}", 0, true},
        {R"({"a":[{"b":[]}]})", 4, false},
        {R"({"a":[{"b":[]}]})", 3, true},
        {"[][][][]", 1, false},  // side by side, never inside one another
        {R"(["[[[[", "{{{{"])", 1, false},
        {R"(["\"[[[["])", 1, false},      // an escaped quote does not end the string
        {R"(["\\", [[]]])", 2, true},      // an escaped backslash does
        {"]]]]]][[", 2, false},            // closing first never drives the count below zero
        {"[[[ \"unterminated", 2, true},  // not JSON at all: still counted
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_depth::nests_deeper_than(c.text, c.limit), c.deeper) << c.text << " limit " << c.limit;
}

TEST(JsonDepth, RealRequestsPassAndAHostileOneIsCaught) {
    const std::string request =
        R"({"request":{"sessionId":"s","annotations":[{"kind":"brush","points":[{"x":0,"y":0}]}],)"
        R"("crop":[0,0,1,1]}})";
    EXPECT_FALSE(json_depth::nests_deeper_than(request));
    const size_t n = 200000;
    EXPECT_TRUE(json_depth::nests_deeper_than(R"({"payload":)" + std::string(n, '[') + std::string(n, ']') + "}"));
    const std::string at_limit = std::string(json_depth::kMaxRequestDepth, '{');
    EXPECT_FALSE(json_depth::nests_deeper_than(at_limit));
    EXPECT_TRUE(json_depth::nests_deeper_than(at_limit + "["));
}

/*
 * Checks how annotation lists are read from JSON and how colour text is parsed. read_annotations
 * takes a parsed array whose items are objects with named fields or positional arrays; any bad
 * item fails the whole list with a Json error. read_annotations_text reads raw text through the
 * shared JSON reader, which also refuses repeated known keys and nesting past 64 levels.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "encode/anotacion.hpp"

using namespace quilmark::encode::anotacion;
using nlohmann::json;

// Leading '#' marks, even two, are dropped, and exactly six hex characters must remain, else
// kDefaultColor. Each pair may start with '+' ("+f" is 15), but not with '-' or a second '+'.
TEST(ParseColor, CasesFromTheColourRule) {
    struct Case {
        const char* text;
        Rgb want;
    } cases[] = {
        {"ff0000", {255, 0, 0}},     {"#ff0000", {255, 0, 0}},  {"##FF0000", {255, 0, 0}},
        {"#f00", kDefaultColor},     {"#ff00001", kDefaultColor}, {" #ff0000", kDefaultColor},
        {"", kDefaultColor},         {"#ff00zz", kDefaultColor}, {"#+f+f+f", {15, 15, 15}},
        {"#12aB9c", {0x12, 0xab, 0x9c}}, {"#-f0000", kDefaultColor}, {"#\xc3\xa9\xc3\xa9\xc3\xa9", kDefaultColor},
        {"#++0000", kDefaultColor},  {"#", kDefaultColor},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << '"' << c.text << '"';
}

TEST(ReadAnnotations, ObjectFormWithDefaultsAndExtras) {
    // Absent color and text come out empty, absent points empty, and absent size and rotation
    // unset. Unknown keys such as extra or a point's z are skipped, and a point may be an {x, y}
    // object or an [x, y] pair.
    auto list = read_annotations(json::parse(R"([
        {"kind":"box","x1":0.1,"y1":0.2,"x2":1,"y2":0,"extra":{"a":[1,2]}},
        {"kind":"brush","x1":0,"y1":0,"x2":0,"y2":0,"color":"#00ff00","text":"t",
         "points":[{"x":0.5,"y":0.25,"z":9},[1,2]],"size":null,"rotation":45}
    ])"));
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 2u);
    const Anotacion& a = (*list)[0];
    EXPECT_EQ(a.kind, "box");
    EXPECT_FLOAT_EQ(a.x1, 0.1f);
    EXPECT_EQ(a.x2, 1.0f);
    EXPECT_EQ(a.color, "");
    EXPECT_EQ(a.text, "");
    EXPECT_TRUE(a.points.empty());
    EXPECT_FALSE(a.size);
    EXPECT_FALSE(a.rotation);
    const Anotacion& b = (*list)[1];
    EXPECT_EQ(b.points, (std::vector<PuntoAnotacion>{{0.5f, 0.25f}, {1.0f, 2.0f}}));
    EXPECT_FALSE(b.size);  // null is absent
    EXPECT_EQ(b.rotation, 45.0f);
}

TEST(ReadAnnotations, ArrayForm) {
    // Positional order is kind, x1, y1, x2, y2, then optionally color, text, points, size and
    // rotation. Four and eleven items are refused below.
    auto five = read_annotations(json::parse(R"([["line",0,0,1,1]])"));
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)[0], (Anotacion{"line", 0, 0, 1, 1, "", "", {}, std::nullopt, std::nullopt}));
    auto ten = read_annotations(json::parse(R"([["text",0.5,0.5,0,0,"#fff","hi",[[0,1]],12,-30]])"));
    ASSERT_TRUE(ten) << ten.error().display();
    EXPECT_EQ((*ten)[0].size, 12.0f);
    EXPECT_EQ((*ten)[0].rotation, -30.0f);
}

TEST(ReadAnnotations, ErrorsFailTheWholeList) {
    struct Case {
        const char* json;
        const char* message_part;
    } cases[] = {
        {R"([{"kind":"box","x1":0,"y1":0,"x2":1}])", "missing field `y2`"},
        {R"([{"kind":"box","x1":0,"y1":0,"x2":1,"y2":1},{"kind":"box","x1":0,"y1":0,"x2":1}])", "missing field `y2`"},
        {R"([["box",0,0,1]])", "invalid length 4"},
        {R"([["box",0,0,1,1,"","",[],null,null,7]])", "invalid length 11"},
        {R"([{"kind":"box","x1":"0","y1":0,"x2":1,"y2":1}])", "`x1`"},
        {R"([{"kind":"box","x1":null,"y1":0,"x2":1,"y2":1}])", "`x1`"},
        {R"([{"kind":"box","x1":true,"y1":0,"x2":1,"y2":1}])", "`x1`"},
        {R"([{"kind":5,"x1":0,"y1":0,"x2":1,"y2":1}])", "`kind`"},
        {R"([{"kind":"box","x1":0,"y1":0,"x2":1,"y2":1,"size":"3"}])", "`size`"},
        {R"([{"kind":"brush","x1":0,"y1":0,"x2":1,"y2":1,"points":[[0,1,2]]}])", "invalid length 3"},
        {R"([{"kind":"brush","x1":0,"y1":0,"x2":1,"y2":1,"points":[{"x":1}]}])", "missing field `y`"},
        {R"({"kind":"box"})", "expected a sequence"},
        {R"([7])", "expected struct Anotacion"},
    };
    for (const auto& c : cases) {
        // The payload is checked only by substring. Every case must report the Json kind.
        auto r = read_annotations(json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Json);
        EXPECT_NE(r.error().payload().find(c.message_part), std::string::npos)
            << c.json << " -> " << r.error().payload();
    }
}

TEST(ReadAnnotations, UnknownKindIsRead) {
    // The reader keeps any kind text; drawing skips unknown kinds such as sparkle.
    auto r = read_annotations(json::parse(R"([{"kind":"sparkle","x1":0,"y1":0,"x2":1,"y2":1}])"));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].kind, "sparkle");
}

TEST(ReadAnnotationsText, RepeatedKnownKeyIsAnErrorButRepeatedExtraKeyIsNot) {
    // A repeated known field is refused, inside points too. Repeated unknown keys, even nested
    // ones, pass, while truncated text such as "[{" fails.
    auto dup = read_annotations_text(R"([{"kind":"box","x1":0,"x1":0.5,"y1":0,"x2":1,"y2":1}])");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().payload().find("duplicate field `x1`"), std::string::npos);
    auto dup_pt = read_annotations_text(R"([{"kind":"brush","x1":0,"y1":0,"x2":1,"y2":1,"points":[{"x":0,"x":1,"y":0}]}])");
    ASSERT_FALSE(dup_pt);
    EXPECT_NE(dup_pt.error().payload().find("duplicate field `x`"), std::string::npos);
    auto extra = read_annotations_text(R"([{"kind":"box","x1":0,"y1":0,"x2":1,"y2":1,"note":1,"note":2,"meta":{"x":1,"x":2}}])");
    ASSERT_TRUE(extra) << extra.error().display();
    EXPECT_FALSE(read_annotations_text("[{"));
}

// The text of nlohmann::json::parse's exception for `text`.
static std::string plain_parse_error(const std::string& text) {
    // Returns the library's own parse message, or "parsed" plus the dump for valid text. Syntax
    // errors below expect the reader to pass this message on unchanged.
    try {
        return "parsed " + json::parse(text).dump();
    } catch (const json::exception& e) {
        return e.what();
    }
}

// `item` n times joined by commas inside brackets.
static std::string list_of(const std::string& item, size_t n) {
    // For example, list_of("{}", 3) gives "[{},{},{}]".
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// Wide, deep and repeated texts, each read once through the shared JSON
// reader (the one that stays linear however a text is shaped).
TEST(ReadAnnotationsText, WideDeepAndRepeatedTextsThroughTheSharedReader) {
    // Left unclosed so that cases can append more keys before the brace.
    const std::string box = R"({"kind":"box","x1":0,"y1":0,"x2":1,"y2":1)";
    std::string extras;
    for (int i = 0; i < 20000; ++i) extras += ",\"k" + std::to_string(i) + "\":[]";
    auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    const struct {
        std::string text;
        std::optional<std::string> error;  // the payload of the refusal
        size_t count = 0;
    } cases[] = {
        {list_of("{}", 250000), "missing field `kind`"},
        {list_of(box + "}", 20000), std::nullopt, 20000},
        {"[" + box + extras + "}]", std::nullopt, 1},
        {"[" + box + extras + R"(,"y2":3})" + "]", "duplicate field `y2`"},
        {"[" + box + extras + R"(,"k7":3})" + "]", std::nullopt, 1},  // an extra key given twice is let be
        {"[" + box + R"(,"points":)" + list_of(R"({"x":0,"y":0})", 20000).insert(1, R"({"y":0,"x":0,"y":1},)") + "}]",
         "duplicate field `y`"},
        {"[" + box + R"(,"more":)" + nested(62) + "}]", std::nullopt, 1},  // 64 levels in all
        {"[" + box + R"(,"more":)" + nested(63) + "}]", "nested deeper than 64 levels"},
        {"[" + box + "}] [", plain_parse_error("[" + box + "}] [")},
        {"[" + box + "}, \"\xff\"]", plain_parse_error("[" + box + "}, \"\xff\"]")},
    };
    // Every text must be read exactly once, whether it is accepted or refused. For depth, the
    // outer array and the box count as two levels, so nested(62) makes 64 levels and nested(63)
    // makes 65.
    for (const auto& c : cases) {
        const size_t before = quilmark::json_reader::texts_read_on_this_thread();
        auto r = read_annotations_text(c.text);
        // Only the first 60 characters go into failure messages.
        const std::string what = c.text.substr(0, 60);
        if (c.error) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().payload(), *c.error) << what;
        } else {
            ASSERT_TRUE(r) << what << r.error().display();
            EXPECT_EQ(r->size(), c.count) << what;
        }
        const bool read_here = c.error != "nested deeper than 64 levels";  // refused before any parsing
        EXPECT_EQ(quilmark::json_reader::texts_read_on_this_thread(), before + (read_here ? 1 : 0)) << what;
    }
}

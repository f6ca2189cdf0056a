/*
 * Tests json_reader::read, which parses text the way nlohmann::json::parse does but applies Rules
 * while it reads. The rules classify each container as it opens, decide which members of a class
 * are kept, refuse or note repeated keys, and cap nesting depth. On failure the result converts to
 * false, holds a discarded value, and carries a Refusal that says why (Syntax, RepeatedKey or
 * TooDeep) and, where one applies, the key or the error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace jr = quilmark::json_reader;
using nlohmann::json;
using Why = jr::Refusal::Why;

namespace {

// What nlohmann::json::parse answers: the value, or its exception's text.
std::string plain_parse(const std::string& text) {
    // The reference answer: the dumped value, or "error: " followed by the parser exception's
    // text.
    try {
        return json::parse(text).dump();
    } catch (const json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Puts read's outcome into the same form as plain_parse, so syntax errors can be compared word for
// word. Other refusals become "refused", and every failure must leave a discarded value.
std::string read_as_text(const std::string& text, const jr::Rules& rules = {}) {
    auto r = jr::read(text, rules);
    if (!r) {
        EXPECT_TRUE(r.value.is_discarded()) << text;
        return r.refusal->why == Why::Syntax ? "error: " + r.refusal->text : "refused";
    }
    return r.value.dump();
}

// Any class other than jr::kPlain marks a record. The rules below refer to it.
constexpr jr::Class kRecord = 1;

// Objects in the root array are records: repeated keys refused, only "id"
// and "tags" kept.
jr::Rules records_in_a_list() {
    jr::Rules rules;
    rules.classify = [](const jr::Opening& at) {
        // Only an object opening directly inside the root array is a record. In [{"id":1}] the
        // object is at depth 1, and in_object is false because its container is an array.
        return at.depth == 1 && at.object && !at.in_object ? kRecord : jr::kPlain;
    };
    // Outside records every key is kept. Inside records only id and tags are kept.
    rules.keeps = [](jr::Class c, std::string_view key) { return c != kRecord || key == "id" || key == "tags"; };
    rules.repeats = [](jr::Class c, std::string_view) {
        return c == kRecord ? jr::Repeats::Refused : jr::Repeats::Allowed;
    };
    return rules;
}

}  // namespace

TEST(JsonReader, ReadsWhatThePlainParserReadsAndFailsWithItsWords) {
    const std::vector<std::string> texts = {
        "{}", "[]", "null", "  true ", "\"\\u00e9\\ud83d\\ude00\"", "[1,-1,1.0,1e2,18446744073709551615,"
        "18446744073709551616,-9223372036854775808]",
        R"({"b":[{"x":null}],"a":{"c":[[],{}]},"a":2})",  // the last of a repeated key wins
        // errors: syntax, trailing text, empty text, bad UTF-8, overflow, comments
        "", "{", "[1,]", R"({"a" 1})", "{} {}", "[1] x", "\"\xff\"", "\"\xc3\"", "[1e999]", "/* c */ 1",
        "[\"\t\"]", "01",
    };
    // Empty rules must make read agree with plain_parse on every text. This includes the last
    // value winning for a repeated key, and the exact message for each kind of error.
    for (const std::string& t : texts) EXPECT_EQ(read_as_text(t), plain_parse(t)) << t;
}

TEST(JsonReader, KeepsNumberKinds) {
    // Non-negative integers come back unsigned, negative ones signed, and a number with a fraction
    // as floating point. The largest 64-bit unsigned value survives unchanged.
    auto r = jr::read("[1,-1,1.5,18446744073709551615]");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value[0].is_number_unsigned());
    EXPECT_TRUE(r.value[1].is_number_integer() && !r.value[1].is_number_unsigned());
    EXPECT_TRUE(r.value[2].is_number_float());
    EXPECT_EQ(r.value[3].get<uint64_t>(), 18446744073709551615u);
}

TEST(JsonReader, ClassifiesEachContainerFromWhereItOpens) {
    std::vector<std::string> seen;
    jr::Rules rules;
    rules.classify = [&](const jr::Opening& at) {
        seen.push_back(std::to_string(at.depth) + (at.object ? "{" : "[") + (at.at_root ? " root" : "") +
                       " parent " + std::to_string(at.parent) + (at.in_object ? " key " + std::string(at.key) : ""));
        return at.object ? 7 : 3;
    };
    ASSERT_TRUE(jr::read(R"({"a":[{}, []],"b":{"c":{}}})", rules));
    // parent is the class that classify returned for the enclosing container: 7 for objects and 3
    // for arrays, and 0 for the root. A key is reported only when the container is a member of an
    // object. For example, "a"'s array opens at depth 1 under the root object, so its parent is 7.
    const std::vector<std::string> expected = {"0{ root parent 0", "1[ parent 7 key a", "2{ parent 3", "2[ parent 3",
                                               "1{ parent 7 key b", "2{ parent 7 key c"};
    EXPECT_EQ(seen, expected);
}

TEST(JsonReader, SkipsMembersARecordDoesNotKeep) {
    auto r = jr::read(R"([{"id":1,"junk":{"deep":[1,2,{"id":3}]},"tags":["t"]},{"id":2},5,{"junk":0}])",
                      records_in_a_list());
    ASSERT_TRUE(r);
    // junk is dropped together with everything nested in it, including the inner object that has
    // an id. The plain 5 passes through, and {"junk":0} becomes an empty record.
    EXPECT_EQ(r.value, json::parse(R"([{"id":1,"tags":["t"]},{"id":2},5,{}])"));
    // Outside records every member is kept.
    r = jr::read(R"({"junk":{"x":1}})", records_in_a_list());
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value, json::parse(R"({"junk":{"x":1}})"));
}

TEST(JsonReader, RepeatedKeysInRecordsRefuseNamingTheFirst) {
    struct Case {
        std::string text;
        std::optional<std::string> refused_key;
    };
    const Case cases[] = {
        {R"([{"id":1,"id":2}])", "id"},
        {R"([{"junk":1,"b":0,"junk":2,"b":1}])", "junk"},  // skipped members count too
        {R"([{"id":1},{"id":2}])", std::nullopt},         // records apart
        {R"([{"x":{"a":1,"a":2}}])", std::nullopt},       // inside a skipped member
        {R"({"a":1,"a":2})", std::nullopt},               // not a record
        {R"([{"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k5":10}])", "k5"},
    };
    for (const Case& c : cases) {
        auto r = jr::read(c.text, records_in_a_list());
        if (c.refused_key) {
            ASSERT_FALSE(r) << c.text;
            // A refusal compares equal only when both its reason and its key match.
            EXPECT_EQ(*r.refusal, (jr::Refusal{Why::RepeatedKey, *c.refused_key})) << c.text;
        } else {
            EXPECT_TRUE(r) << c.text;
        }
    }
}

TEST(JsonReader, NotesRepeatedKeysWhereAsked) {
    jr::Rules rules;
    rules.repeats = [](jr::Class, std::string_view key) {
        return key == "free" ? jr::Repeats::Allowed : jr::Repeats::Noted;
    };
    // A key that parsed text cannot contain, because read refuses invalid UTF-8 as the plain
    // parser does.
    rules.note_key = "\xff";
    auto r = jr::read(R"({"a":1,"a":2,"a":3,"free":1,"free":2,"in":[{"b":1,"b":{"c":0,"c":1}}],"d":{}})", rules);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value["a"], 3);
    // Three a members give two notes, one for each repeat after the first. free is allowed and is
    // never noted. Each object keeps its own note list, and d, which has no repeats, gets no note
    // key.
    EXPECT_EQ(r.value["\xff"], json::parse(R"(["a","a"])"));
    EXPECT_EQ(r.value["in"][0]["\xff"], json::parse(R"(["b"])"));
    EXPECT_EQ(r.value["in"][0]["b"]["\xff"], json::parse(R"(["c"])"));
    EXPECT_FALSE(r.value["d"].contains("\xff"));
}

TEST(JsonReader, RefusesContainersOpeningAtTheLimit) {
    auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    jr::Rules rules = records_in_a_list();
    // With a limit of 4, containers may open at depths 0 to 3. nested(5) opens its fifth array at
    // depth 4, so it is refused with TooDeep and an empty key.
    rules.max_depth = 4;
    EXPECT_TRUE(jr::read(nested(4), rules));
    EXPECT_EQ(jr::read(nested(5), rules).refusal, (jr::Refusal{Why::TooDeep, ""}));
    EXPECT_TRUE(jr::read(R"([{"id":[[1]]}])", rules));
    // Skipped members are not built but their depth counts.
    EXPECT_FALSE(jr::read(R"([{"junk":[[{}]]}])", rules));
    rules.max_depth = 0;
    // A limit of 0 refuses any container, even the root, but a bare scalar still reads.
    EXPECT_FALSE(jr::read("{}", rules));
    EXPECT_TRUE(jr::read("1", rules));
}

TEST(JsonReader, ASyntaxErrorLaterWinsOverARefusal) {
    jr::Rules rules = records_in_a_list();
    rules.max_depth = 2;
    // The first text would be refused for its repeated id, and the second for depth 2. The
    // trailing x makes both syntax errors instead, with plain_parse's message.
    for (const std::string text : {R"([{"id":1,"id":2}, x])", R"([[[1]]] x)"}) {
        auto r = jr::read(text, rules);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.refusal->why, Why::Syntax) << text;
        EXPECT_EQ("error: " + r.refusal->text, plain_parse(text));
    }
    // A refused text far deeper than the limit is still read to its end.
    const size_t n = 200000;
    // 200000 brackets give TooDeep rather than a syntax error, so read goes on scanning past the
    // limit to the end of the text.
    EXPECT_EQ(jr::read(std::string(n, '[') + std::string(n, ']'), rules).refusal, (jr::Refusal{Why::TooDeep, ""}));
}

TEST(JsonReader, CountsTheTextsItReads) {
    const size_t before = jr::texts_read_on_this_thread();
    (void)jr::read("{}");
    (void)jr::read("{");
    // The per-thread counter counts every call, whether the read succeeds or fails.
    EXPECT_EQ(jr::texts_read_on_this_thread(), before + 2);
}

// The built-in catalog, validation, and loading the stored file.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog_fixture.hpp"
#include "styles/catalog.hpp"

namespace quilmark::styles {
namespace {

using testing::catalog;
using testing::style;
using testing::TempDir;

// Serialises the JSON and parses it again, so each case takes the same text path as a stored file
// or a service answer; a parse failure and a validation failure both read as invalid.
bool valid(const nlohmann::ordered_json& j) {
    auto c = parse_catalog(j.dump());
    return c.ok() && validate_catalog(*c);
}

// Compares serialised text, so both the exact built-in names and the key order are pinned, since
// ordered_json keeps keys in insertion order; any reordering of keys in catalog_json makes this
// fail.
TEST(Catalog, BuiltInHasVersionZeroAndMinimalInKeyOrder) {
    const Catalog c = default_catalog();
    EXPECT_EQ(catalog_json(c).dump(),
              R"({"version":0,"styles":[{"id":"minimal","revision":1,"name":{"en":"Minimal","es":"Minimalista",)"
              R"("zh-CN":"极简"},"single_profile":"single_minimal_v1","multi_profile":"multi_minimal_v1",)"
              R"("default_ratio":"auto"}],"client_version":""})");
    EXPECT_FALSE(validate_catalog(c));  // version 0 is only the built-in one
}

TEST(Catalog, ValidationRules) {
    // Each case starts from a valid catalog of two styles at version 1 and applies one change, so
    // a failing expectation points at exactly that change.
    auto with = [](auto change) {
        auto j = catalog(1, {style("minimal", 1), style("warm", 1)});
        change(j);
        return j;
    };
    EXPECT_TRUE(valid(with([](auto&) {})));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"].erase(0); })));  // no minimal
    EXPECT_FALSE(valid(with([](auto& j) { j["version"] = 0; })));
    EXPECT_FALSE(valid(with([](auto& j) {
        // The base has 2 styles: 2 + 39 = 41 is refused, while 2 + 38 = 40 below is accepted, so
        // 40 is the largest count taken.
        for (int i = 0; i < 39; ++i) j["styles"].push_back(style("s" + std::to_string(i), 1));
    })));  // 41 styles
    EXPECT_TRUE(valid(with([](auto& j) {
        for (int i = 0; i < 38; ++i) j["styles"].push_back(style("s" + std::to_string(i), 1));
    })));  // 40 styles
    // "Minimal" is refused although it differs from "minimal" only by case; an id of 81 characters
    // is refused while 80 is accepted, and a second "minimal" is refused as a duplicate.
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["id"] = "Minimal"; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["id"] = std::string(81, 'a'); })));
    EXPECT_TRUE(valid(with([](auto& j) { j["styles"][1]["id"] = std::string(80, 'a'); })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["id"] = "minimal"; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["revision"] = 0; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["name"] = nlohmann::ordered_json::object(); })));
    // A name made only of an ASCII space and an ideographic space counts as blank.
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["name"]["en"] = " \u3000 "; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["name"]["en"] = std::string(61, 'x'); })));
    // Sixty copies of a three-byte character make 180 bytes but 60 characters; with 61 ASCII
    // characters refused and these accepted, the name limit counts characters rather than bytes.
    std::string sixty_wide;
    for (int i = 0; i < 60; ++i) sixty_wide += "极";
    EXPECT_TRUE(valid(with([&](auto& j) { j["styles"][1]["name"]["en"] = sixty_wide; })));
    // A single profile named with the multi prefix is refused, and the reverse; an unknown ratio
    // such as "2:1" is refused as well.
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["single_profile"] = "multi_warm"; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["multi_profile"] = "single_warm"; })));
    EXPECT_FALSE(valid(with([](auto& j) { j["styles"][1]["default_ratio"] = "2:1"; })));
}

TEST(Catalog, ParsingRequiredKeysArraysAndNumbers) {
    // A top-level array is accepted in place of an object and read by position as version, styles
    // and client_version, with each style also given as an array.
    EXPECT_EQ(parse_catalog("[1,[[\"minimal\",1,{\"en\":\"M\"},\"single_m\",\"multi_m\",\"1:1\"]],\"c\"]")->client_version,
              "c");
    // client_version may be left out and then reads as empty, while a missing version fails with a
    // Json-kind error.
    EXPECT_EQ(parse_catalog(R"({"version":1,"styles":[]})")->client_version, "");
    EXPECT_EQ(parse_catalog(R"({"styles":[]})").error().kind(), AppError::Kind::Json);
    // version must be a whole number fitting in 32 unsigned bits: -1, 4294967296 and 1.5 are all
    // refused.
    EXPECT_FALSE(parse_catalog(R"({"version":-1,"styles":[]})").ok());
    EXPECT_FALSE(parse_catalog(R"({"version":4294967296,"styles":[]})").ok());
    EXPECT_FALSE(parse_catalog(R"({"version":1.5,"styles":[]})").ok());
    EXPECT_FALSE(parse_catalog("not json").ok());
    // Unknown top-level keys are ignored rather than refused.
    auto extra = catalog(3, {style("minimal", 1)});
    extra["extra"] = true;
    EXPECT_EQ(parse_catalog(extra.dump())->version, 3u);
}

TEST(Catalog, LoadingFallsBackToTheBuiltInOne) {
    TempDir dir;
    // A missing file, an unparseable one and an invalid one all yield the built-in catalog rather
    // than an error.
    EXPECT_EQ(load_catalog(dir.path), default_catalog());  // no file

    auto write = [&](const std::string& bytes) {
        std::ofstream(dir.path / "style-catalog.json", std::ios::binary) << bytes;
    };
    write("{broken");
    EXPECT_EQ(load_catalog(dir.path), default_catalog());
    write(catalog(2, {style("warm", 1)}).dump());  // no minimal: invalid
    EXPECT_EQ(load_catalog(dir.path), default_catalog());

    // Padding with white space to exactly 65,536 bytes, then one byte more.
    std::string text = catalog(2, {style("minimal", 1)}).dump();
    // Pads with spaces up to kMaxCatalogBytes; JSON ignores trailing white space, so one byte more
    // changes only the outcome of the size check.
    text.append(kMaxCatalogBytes - text.size(), ' ');
    write(text);
    EXPECT_EQ(load_catalog(dir.path).version, 2u);
    write(text + " ");
    EXPECT_EQ(load_catalog(dir.path), default_catalog());
}

TEST(Catalog, OnlyIdsOfTheCatalogAreSelectable) {
    TempDir dir;
    // With no stored file the built-in catalog applies, so only "minimal" is selectable, and ids
    // compare case-sensitively.
    EXPECT_TRUE(check_selectable(dir.path, "minimal").ok());
    EXPECT_EQ(check_selectable(dir.path, "warm").error().display(), "请先更新风格");
    EXPECT_EQ(check_selectable(dir.path, "Minimal").error().display(), "请先更新风格");
}

}  // namespace
}  // namespace quilmark::styles

// The collected files: their names, the limit, no file left by a failed
// write, and the list that brings a collection back at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <sstream>

#include "app_state/state.hpp"
#include "collection/store.hpp"
#include "encode/png.hpp"
#include "paths/paths.hpp"
#include "test_support/painted_image.hpp"

using namespace quilmark;
using namespace quilmark::collection;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

RgbaImage image(uint32_t w, uint32_t h, uint8_t tone) {
    return test_support::painted_image(w, h, [tone](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x + tone), p[1] = uint8_t(y), p[2] = tone, p[3] = 255;
    });
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::string png_bytes(uint8_t tone) {
    auto png = encode::png::encode_png(image(5, 4, tone), true);
    return std::string(reinterpret_cast<const char*>(png->data()), png->size());
}

// A collected image as add_image leaves it: a whole PNG file.
void write_png(const fs::path& p, uint8_t tone = 0) { std::ofstream(p, std::ios::binary) << png_bytes(tone); }

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class CollectionStore : public ::testing::Test {
protected:
    void SetUp() override { root_ = fs::temp_directory_path() / ("qm-collection-" + paths::new_uuid()); }
    void TearDown() override { fs::remove_all(root_); }
    fs::path folder() const { return root_ / "collection"; }
    fs::path root_;
};

}  // namespace

TEST(CollectionLimit, TenIsTheMost) {
    for (size_t n : {0u, 9u}) EXPECT_TRUE(check_image_limit(n)) << n;
    for (size_t n : {10u, 11u}) EXPECT_EQ(check_image_limit(n).error().display(), "最多支持10张图片整理") << n;
}

TEST_F(CollectionStore, ImagesAreUuidNamedPngsListedInOrder) {
    CollectionState state;
    const RgbaImage first = image(30, 20, 1), second = image(7, 41, 90);
    ASSERT_TRUE(add_image(state, folder(), first));
    ASSERT_TRUE(add_image(state, folder(), second));
    ASSERT_EQ(state.paths.size(), 2u);

    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
    json listed = json::parse(read(folder() / "collection.json"));
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const fs::path p = state.paths[i];
        EXPECT_EQ(p.parent_path(), folder());
        EXPECT_TRUE(std::regex_match(p.filename().string(), v4)) << p;
        EXPECT_EQ(listed[i], p.filename().string());
    }
    const std::string bytes = read(state.paths[1]);
    auto decoded = encode::png::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 7u);
    EXPECT_EQ(decoded->pixels, second.pixels);
}

TEST_F(CollectionStore, AFullCollectionOrAFailedWriteAddsNothing) {
    CollectionState full;
    full.paths.assign(10, "x.png");
    EXPECT_EQ(add_image(full, folder(), image(2, 2, 0)).error().display(), "最多支持10张图片整理");
    EXPECT_EQ(full.paths.size(), 10u);
    EXPECT_FALSE(fs::exists(folder()));

    // The folder cannot be made: a file stands in its way.
    fs::create_directories(root_);
    touch(root_ / "blocked");
    CollectionState state;
    EXPECT_FALSE(add_image(state, root_ / "blocked", image(2, 2, 0)));
    EXPECT_TRUE(state.paths.empty());

    // The image is written but cannot be listed: it goes again.
    fs::create_directories(folder() / "collection.json");
    EXPECT_FALSE(add_image(state, folder(), image(2, 2, 0)));
    EXPECT_TRUE(state.paths.empty());
    for (const std::string& name : entries(folder())) EXPECT_EQ(name.find(".png"), std::string::npos) << name;
}

TEST_F(CollectionStore, RestoreKeepsTheListedFilesThatRemainInOrderAndDropsTheRest) {
    fs::create_directories(folder() / "old-folder");
    std::vector<std::string> names;
    for (int i = 0; i < 13; ++i) names.push_back(paths::new_uuid() + ".png");
    for (const std::string& n : names) write_png(folder() / n);
    fs::remove(folder() / names[1]);  // listed, but gone
    touch(folder() / "stray.png");
    touch(folder() / "collection.json.tmp");
    json list = json::array({"../escape.png", names[0], names[0]});
    for (size_t i = 1; i < names.size(); ++i) list.push_back(names[i]);
    std::ofstream(folder() / "collection.json") << list.dump();

    const std::vector<std::string> kept = restore(folder());
    // Ten of the twelve that remain, in list order; the first is listed twice.
    ASSERT_EQ(kept.size(), 10u);
    std::vector<std::string> expected_names{names[0]};
    for (size_t i = 2; i < 11; ++i) expected_names.push_back(names[i]);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], (folder() / expected_names[i]).string()) << i;

    // A folder in it is not the restore's to remove: only files go.
    std::vector<std::string> left = expected_names;
    left.push_back("collection.json");
    left.push_back("old-folder");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(folder()), left);
    EXPECT_EQ(json::parse(read(folder() / "collection.json")), json(expected_names));
}

// Images are written without a sync, so a power loss can leave one empty,
// cut short or unwritten where the list names it: restore leaves those out,
// keeps the others in order and lists only them.
TEST_F(CollectionStore, RestoreLeavesOutImagesThatDoNotDecode) {
    fs::create_directories(folder());
    const std::string whole = png_bytes(7);
    const struct {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"empty", ""},
        {"not an image", "garbage, not a picture"},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"header only, zeros after", whole.substr(0, 33) + std::string(whole.size() - 33, '\0')},
    };
    json list = json::array();
    std::vector<std::string> good;
    for (const auto& b : broken) {
        const std::string ok = paths::new_uuid() + ".png", bad = paths::new_uuid() + ".png";
        write_png(folder() / ok, uint8_t(good.size()));
        std::ofstream(folder() / bad, std::ios::binary) << b.bytes;
        list.push_back(ok);
        list.push_back(bad);
        good.push_back(ok);
    }
    std::ofstream(folder() / "collection.json") << list.dump();

    std::vector<std::string> expected;
    for (const std::string& n : good) expected.push_back((folder() / n).string());
    EXPECT_EQ(restore(folder()), expected);
    std::vector<std::string> left = good;
    left.push_back("collection.json");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(folder()), left) << "the broken images go with the strays";
    EXPECT_EQ(json::parse(read(folder() / "collection.json")), json(good));

    // Nothing that decodes: nothing is restored and the folder goes.
    const std::string only = paths::new_uuid() + ".png";
    for (const std::string& n : good) fs::remove(folder() / n);
    std::ofstream(folder() / only);
    std::ofstream(folder() / "collection.json") << json::array({only}).dump();
    EXPECT_TRUE(restore(folder()).empty());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CollectionStore, WithoutAUsableListNothingIsRestoredAndTheFolderGoes) {
    for (const char* text : {"", "not json", "{\"a\":1}", "[]", "[\"gone.png\"]"}) {
        fs::create_directories(folder());
        touch(folder() / "a.png");
        if (*text) std::ofstream(folder() / "collection.json") << text;
        EXPECT_TRUE(restore(folder()).empty()) << text;
        EXPECT_FALSE(fs::exists(folder())) << text;
    }
    EXPECT_TRUE(restore(folder()).empty());  // no folder at all
}

TEST_F(CollectionStore, AnEmptyListAndDiscardRemoveTheListFile) {
    CollectionState state;
    ASSERT_TRUE(add_image(state, folder(), image(3, 3, 5)));
    ASSERT_TRUE(save_list(folder(), {}));
    EXPECT_FALSE(fs::exists(folder() / "collection.json"));
    ASSERT_TRUE(save_list(folder(), state.paths));
    discard(folder(), state.paths);
    EXPECT_TRUE(entries(folder()).empty());
}

// A name with a NUL would reach the system cut short, at another file: it is
// refused, and every kept path is a file that exists, once.
TEST_F(CollectionStore, RestoreRefusesNamesWithControlCharacters) {
    fs::create_directories(folder());
    const std::string a = paths::new_uuid() + ".png";
    write_png(folder() / a);
    write_png(folder() / "x");
    const json list = json::array({a, a + std::string("\0y", 2), "x" + std::string("\0y", 2), "x\n", "x\x7f"});
    std::ofstream(folder() / "collection.json") << list.dump();

    const std::vector<std::string> kept = restore(folder());
    EXPECT_EQ(kept, std::vector<std::string>{(folder() / a).string()});
    EXPECT_TRUE(fs::is_regular_file(folder() / a));
    EXPECT_EQ(json::parse(read(folder() / "collection.json")), json::array({a}));
}

// A collection folder that is a link is never followed: what the link points
// at is left whole, and only the link goes.
TEST_F(CollectionStore, RestoreNeverFollowsALinkedFolder) {
    const fs::path target = root_ / "pictures";
    fs::create_directories(target / "album");
    const std::string a = paths::new_uuid() + ".png";
    for (const fs::path& p : {target / a, target / "mine.png", target / "album" / "1.png"}) touch(p);
    std::ofstream(target / "collection.json") << json::array({a}).dump();
    fs::create_symlink(target, folder());

    EXPECT_TRUE(restore(folder()).empty());
    std::vector<std::string> whole{a, "album", "collection.json", "mine.png"};
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(entries(target), whole);
    EXPECT_TRUE(fs::exists(target / "album" / "1.png"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder())));

    // The next image makes a real folder of its own.
    CollectionState state;
    ASSERT_TRUE(add_image(state, folder(), image(2, 2, 0)));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder())));
    EXPECT_EQ(entries(target).size(), 4u);
}

TEST_F(CollectionStore, ImagesAndTheirListAreTheUsersAlone) {
    const mode_t old = ::umask(0);
    CollectionState state;
    const auto added = add_image(state, folder(), image(3, 3, 5));
    ::umask(old);
    ASSERT_TRUE(added);
    for (const fs::path& p : {folder(), root_}) EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
    for (const fs::path& p : {fs::path(state.paths[0]), folder() / "collection.json"})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write) << p;
}

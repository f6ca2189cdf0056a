// Editor sessions on disk and in the map and the cache walk.
#include <gtest/gtest.h>

#include "test_support/painted_image.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "encode/decode.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "session_store/session_store.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, with no newline translation, so the JSON can be compared exactly.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Red rises by 40 per column and green by 60 per row, so every pixel of these small images
// differs.
RgbaImage gradient(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 40);
        p[1] = uint8_t(y * 60);
        p[2] = 200;
        p[3] = 255;
    });
}

// Each test gets its own root with an empty sessions folder and a fresh AppState; TearDown deletes
// the whole root.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qm-sessions-" + paths::new_uuid());
        fs::create_directories(root_ / "sessions");
        state_ = std::make_unique<AppState>(root_, Settings::defaults());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    std::unique_ptr<AppState> state_;
};

}  // namespace

TEST_F(Sessions, CreateWritesImageAndDescriptionAndRegisters) {
    // A 3 x 2 point region on a 2x display: the image has 6 x 4 pixels.
    const RgbaImage image = gradient(6, 4);
    // The region is in points and the image in pixels; the store keeps both sizes rather than
    // deriving one from the other.
    auto s = session_store::create_session(*state_, image, Rect{-5, 7, 3, 2});
    ASSERT_TRUE(s) << s.error().display();
    // Ids are ten lowercase hex characters.
    ASSERT_EQ(s->id.size(), 10u);
    EXPECT_EQ(s->id.find_first_not_of("0123456789abcdef"), std::string::npos) << s->id;
    const fs::path dir = root_ / "sessions" / s->id;
    EXPECT_EQ(fs::path(s->dir), dir);
    EXPECT_EQ(fs::path(s->image_path), dir / "capture.png");

    auto back = encode::read_image_file(dir / "capture.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);

    // The exact text of the description: two-space indent, keys in the order id, dir, region,
    // width, height, imagePath, and no trailing newline.
    const std::string want = "{\n  \"id\": \"" + s->id + "\",\n  \"dir\": \"" + dir.string() +
                             "\",\n  \"region\": {\n    \"x\": -5,\n    \"y\": 7,\n    \"width\": 3,\n    \"height\": 2\n"
                             "  },\n  \"width\": 6,\n  \"height\": 4,\n  \"imagePath\": \"" +
                             (dir / "capture.png").string() + "\"\n}";
    EXPECT_EQ(read(dir / "session.json"), want);
    auto parsed = session_store::parse_session_json(want);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->region, (Rect{-5, 7, 3, 2}));
    EXPECT_EQ(parsed->width, 6u);

    auto found = session_store::find_session(*state_, s->id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->image_path, s->image_path);

    // Two sessions never share an id.
    auto other = session_store::create_session(*state_, image, Rect{0, 0, 3, 2});
    ASSERT_TRUE(other);
    EXPECT_NE(other->id, s->id);
}

// discard_session acts only on ids in the map: an unregistered folder with a valid-looking name is
// left on disk.
TEST_F(Sessions, DiscardRemovesEntryAndFolderButUnknownIdsTouchNothing) {
    auto s = session_store::create_session(*state_, gradient(4, 4), Rect{0, 0, 4, 4});
    ASSERT_TRUE(s);
    // A folder that is not in the map stays where it is.
    fs::create_directories(root_ / "sessions" / "abcdef0123");
    session_store::discard_session(*state_, "abcdef0123");
    EXPECT_TRUE(fs::exists(root_ / "sessions" / "abcdef0123"));

    session_store::discard_session(*state_, s->id);
    EXPECT_FALSE(session_store::find_session(*state_, s->id));
    EXPECT_FALSE(fs::exists(s->dir));
    EXPECT_FALSE(session_store::session_exists(*state_, s->id));
}

TEST_F(Sessions, IdsThatAreNotOneFolderNameAreUnknown) {
    // Empty, dot, dot-dot and slash-bearing ids get no directory, so no id can name a path outside
    // the sessions folder.
    for (const char* id : {"", ".", "..", "a/b", "../sessions"}) {
        EXPECT_FALSE(session_store::session_dir(root_, id)) << id;
        EXPECT_FALSE(session_store::session_exists(*state_, id)) << id;
    }
    EXPECT_EQ(*session_store::session_dir(root_, "0123456789"), root_ / "sessions" / "0123456789");
}

// The stray file counts as a session entry, but its 77 bytes are not summed. Sizes come from each
// entry's children and grandchildren, with directories counted by their own size, so the file
// three levels down adds nothing.
TEST_F(Sessions, WalkCountsEntriesAndTwoLevelsOfSizes) {
    const fs::path s = root_ / "sessions";
    fs::create_directories(s / "aaaaaaaaaa" / "inner" / "deeper");
    std::ofstream(s / "aaaaaaaaaa" / "capture.png") << std::string(100, 'x');
    std::ofstream(s / "aaaaaaaaaa" / "inner" / "f") << std::string(10, 'y');
    std::ofstream(s / "aaaaaaaaaa" / "inner" / "deeper" / "three-levels") << std::string(1000, 'z');
    std::ofstream(s / "stray") << std::string(77, 's');
    // Directory sizes depend on the file system, so the expected sum is read with lstat at run
    // time.
    struct stat inner {}, deeper {};
    ASSERT_EQ(::lstat((s / "aaaaaaaaaa" / "inner").c_str(), &inner), 0);
    ASSERT_EQ(::lstat((s / "aaaaaaaaaa" / "inner" / "deeper").c_str(), &deeper), 0);

    auto stats = session_store::sessions_dir_stats(s);
    EXPECT_EQ(stats.sessions, 2u);
    EXPECT_EQ(stats.bytes, uint64_t(100 + inner.st_size + 10 + deeper.st_size));
    // The JSON is compact, with bytes before sessions.
    EXPECT_EQ(session_store::cache_stats_json(stats),
              "{\"bytes\":" + std::to_string(stats.bytes) + ",\"sessions\":2}");
    // A missing folder yields zero counts rather than an error.
    EXPECT_EQ(session_store::sessions_dir_stats(root_ / "missing"), (session_store::CacheStats{0, 0}));
}

// Clearing removes even files outside the map, keeps the sessions folder itself, empties the map
// and returns the stats after clearing.
TEST_F(Sessions, ClearEmptiesFolderAndMap) {
    auto a = session_store::create_session(*state_, gradient(4, 4), Rect{0, 0, 4, 4});
    ASSERT_TRUE(a);
    std::ofstream(root_ / "sessions" / "stray") << "x";
    auto stats = session_store::clear_sessions(*state_);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (session_store::CacheStats{0, 0}));
    EXPECT_TRUE(fs::is_directory(root_ / "sessions"));
    EXPECT_FALSE(session_store::find_session(*state_, a->id));
}

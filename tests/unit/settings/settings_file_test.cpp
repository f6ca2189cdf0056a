/*
 * Tests the settings file: where it lives, the modes it gets, how a load reacts to a missing,
 * empty, broken or unreadable file, and the exact JSON a save writes. The SettingsFile fixture
 * points HOME and XDG_CONFIG_HOME into a fresh temporary folder before each test, so settings_path
 * resolves inside it, and removes the folder afterwards. A file that cannot be parsed is expected
 * to be moved to the "settings.json.roto" sibling, or to the next numbered free name, and never
 * overwritten. The last tests call read_settings directly and count the texts parsed through the
 * shared JSON reader.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/json_reader.hpp"
#include "settings/settings.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {
// Reads the bytes unchanged; a missing file or a folder yields an empty string, because the failed
// stream gives nothing to copy.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps the permission bits together with setuid, setgid and sticky. lstat reports a link's own
// mode, and since its result is ignored, a missing path reads as 0 from the zeroed struct.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A private HOME with a Pictures folder and a private configuration folder.
class SettingsFile : public ::testing::Test {
protected:
    // The variables must be set before settings_path runs, because the path follows them and the
    // first test expects its folder to exist already.
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/settings-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "home" / "Pictures");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        path = settings::settings_path().value();
    }
    void TearDown() override { fs::remove_all(root); }
    // Truncates and writes the bytes exactly; binary mode keeps the BOM and invalid-UTF-8 cases
    // intact.
    void write(std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // The name a broken file is moved to.
    fs::path roto() const { return path.parent_path() / "settings.json.roto"; }

    fs::path root, path;
};
}  // namespace

TEST_F(SettingsFile, PathIsInTheIdentifiersConfigFolder) {
    EXPECT_EQ(path, root / "config" / "com.halvo.dornavel" / "settings.json");
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
}

// With umask 0, a create that relies on the umask would leave the folders 0777 and the file 0666,
// so these checks pass only if the modes are set explicitly. Removing the config folder makes
// settings_path create both levels again.
TEST_F(SettingsFile, TheFolderAndTheFileAreTheUsersAloneWhateverTheUmask) {
    fs::remove_all(root / "config");
    // The old umask is restored before any ASSERT, so a failure cannot leave umask 0 for the later
    // tests.
    const mode_t old = ::umask(0);
    const auto made = settings::settings_path();
    const auto saved = settings::save_settings(Settings::defaults());
    ::umask(old);
    ASSERT_TRUE(made);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode_of(root / "config"), 0700u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
}

// A load without a file returns the defaults and writes nothing, so an untouched install stays
// without a settings file.
TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesNothing) {
    Settings s = settings::load_settings();
    EXPECT_EQ(s, Settings::defaults());
    EXPECT_FALSE(s.onboarded);
    EXPECT_EQ(s.save_directory, (root / "home" / "Pictures" / "Quilmark").string());
    EXPECT_EQ(s.capture_shortcut, "CmdOrCtrl+Shift+2");
    EXPECT_FALSE(fs::exists(path));
}

// Pictures is removed, so the default save folder has to come from somewhere else, and the test
// only requires that it be absolute.
TEST_F(SettingsFile, DefaultSaveFolderWithoutPicturesIsNeverRelative) {
    fs::remove(root / "home" / "Pictures");
    std::string dir = settings::default_save_directory();
    EXPECT_NE(dir, ".");
    EXPECT_TRUE(fs::path(dir).is_absolute()) << dir;
}

TEST_F(SettingsFile, EmptyObjectTakesDefaultsAndCountsAsOnboarded) {
    // Two UTF-8 byte order marks and whitespace around the object are accepted. A file that holds
    // any valid object counts as onboarded, while the defaults say false.
    write("\xEF\xBB\xBF\xEF\xBB\xBF  {}  ");
    Settings s = settings::load_settings();
    Settings expected = Settings::defaults();
    expected.onboarded = true;
    EXPECT_EQ(s, expected);
}

TEST_F(SettingsFile, RoundTripKeepsEveryValueAndWritesPrettyJsonInKeyOrder) {
    Settings s = Settings::defaults();
    s.ai_output_ratio = "16:9";
    s.capture_flow = CaptureFlow::Instant;
    s.theme = Theme::Oscuro;
    s.language = Language::ZhCN;
    // 4294967295 is the largest unsigned 32-bit value and still round-trips, whereas 4294967296 in
    // the broken list is rejected.
    s.capture_delay_seconds = 4294967295u;
    s.save_directory = "/home/ana/Imágenes \"q\"";
    s.onboarded = true;
    s.snipping_key_restore = 7;
    s.disabled_hotkeys_restore = "S";
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_EQ(settings::load_settings(), s);
    // Keys come in a fixed order that is not alphabetical, with two-space indents and no trailing
    // newline; the quotes in the folder name are escaped, and the accented letter is written raw.
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"aiOutputRatio\": \"16:9\",\n"
              "  \"aiStyle\": \"minimal\",\n"
              "  \"autoUpdate\": true,\n"
              "  \"captureShortcut\": \"CmdOrCtrl+Shift+2\",\n"
              "  \"saveDirectory\": \"/home/ana/Imágenes \\\"q\\\"\",\n"
              "  \"captureFlow\": \"instant\",\n"
              "  \"theme\": \"oscuro\",\n"
              "  \"language\": \"zh-CN\",\n"
              "  \"copyAfterCapture\": true,\n"
              "  \"captureCursor\": true,\n"
              "  \"playSound\": false,\n"
              "  \"showMagnifier\": true,\n"
              "  \"startWithWindows\": false,\n"
              "  \"captureDelaySeconds\": 4294967295,\n"
              "  \"hideDesktopIcons\": false,\n"
              "  \"printScreenCapture\": false,\n"
              "  \"takeWinShiftS\": false,\n"
              "  \"onboarded\": true,\n"
              "  \"snippingKeyRestore\": 7,\n"
              "  \"disabledHotkeysRestore\": \"S\"\n"
              "}");
    // serialize_settings is compact. The first 62 characters are exactly the opening brace and the
    // first three members with their trailing comma.
    EXPECT_EQ(settings::serialize_settings(s).substr(0, 62),
              R"({"aiOutputRatio":"16:9","aiStyle":"minimal","autoUpdate":true,)");
}

TEST_F(SettingsFile, BrokenFilesAreSetAsideAndDefaultsUsed) {
    // Each file is rejected for one reason: an unknown enum value, a delay below 0, above
    // 4294967295 or not whole, a repeated key, null for a bool, a language code in the wrong case,
    // text after the object, a root that is not an object, or bytes that are not UTF-8.
    const char* broken[] = {
        R"({"theme": "azul"})",
        R"({"captureDelaySeconds": -1})",
        R"({"captureDelaySeconds": 4294967296})",
        R"({"captureDelaySeconds": 1.5})",
        R"({"onboarded": true, "onboarded": false})",
        R"({"autoUpdate": null})",
        R"({"language": "ES"})",
        R"({} x)",
        R"([1, 2])",
        "\xFF\xFE{}",  // not UTF-8: set aside as well, so a later save cannot silently destroy it
    };
    for (const char* content : broken) {
        // Clearing the set-aside name each round makes every broken file land on roto() itself and
        // not on a numbered name.
        fs::remove(roto());
        write(content);
        Settings s = settings::load_settings();
        EXPECT_EQ(s, Settings::defaults()) << content;
        EXPECT_FALSE(s.onboarded) << content;
        // The broken file is moved, not copied, so the next save starts with a free name.
        EXPECT_FALSE(fs::exists(path)) << content;
        EXPECT_EQ(read_file(roto()), content);
    }
}

// The first copy set aside may hold the user's real settings: a later broken
// file takes the next free name and never replaces it.
TEST_F(SettingsFile, EachBrokenFileIsKeptUnderAFreeName) {
    const char* broken[] = {R"({"theme": "azul"})", "not json", "\xFF{}"};
    // There is no cleanup between the loads, so the three files go to ".roto", ".roto.1" and
    // ".roto.2" in turn.
    for (const char* content : broken) {
        write(content);
        EXPECT_EQ(settings::load_settings(), Settings::defaults()) << content;
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(roto()), broken[0]);
    EXPECT_EQ(read_file(roto().string() + ".1"), broken[1]);
    EXPECT_EQ(read_file(roto().string() + ".2"), broken[2]);
}

// A file that exists but cannot be read (here a folder in its place: reading
// it fails with EISDIR, whoever runs the test) is left where it is by the
// load, and moved aside under a free name by the first save, never replaced.
TEST_F(SettingsFile, AFileThatCannotBeReadIsSetAsideByTheFirstSave) {
    // An existing ".roto" forces the save to choose ".1".
    std::ofstream(roto()) << "older";
    // A folder in place of the file makes the read fail while the path still exists.
    fs::create_directories(path);
    std::ofstream(path / "inside") << "kept";

    EXPECT_EQ(settings::load_settings(), Settings::defaults());
    EXPECT_TRUE(fs::is_directory(path)) << "the load moves nothing it could not read";
    EXPECT_FALSE(fs::exists(roto().string() + ".1"));

    Settings s = Settings::defaults();
    s.theme = Theme::Claro;
    // The save first moves the folder to ".roto.1", then writes a new file.
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_EQ(read_file(roto()), "older");
    EXPECT_EQ(read_file(roto().string() + ".1/inside"), "kept");
    EXPECT_EQ(settings::load_settings().theme, Theme::Claro);

    // Now a regular file stands at the path, so it is replaced in place and no ".2" appears.
    ASSERT_TRUE(settings::save_settings(Settings::defaults()));  // only once
    EXPECT_FALSE(fs::exists(roto().string() + ".2"));
}

// Tolerated: an unrecognised ratio falls back to "auto", unknown keys of any shape are ignored,
// and null is allowed for the two restore fields. None of these sets the file aside.
TEST_F(SettingsFile, LenientWhereTheFileMayBeOld) {
    write(R"({"aiOutputRatio": "2:1", "futureKey": {"a": [1, 2]}, "snippingKeyRestore": null,
              "disabledHotkeysRestore": null, "captureDelaySeconds": 3, "onboarded": false})");
    Settings s = settings::load_settings();
    EXPECT_EQ(s.ai_output_ratio, "auto");
    EXPECT_EQ(s.capture_delay_seconds, 3u);
    EXPECT_FALSE(s.onboarded);
    EXPECT_FALSE(s.snipping_key_restore.has_value());
    EXPECT_FALSE(fs::exists(roto()));
    EXPECT_NE(read_file(path).find("2:1"), std::string::npos) << "the load never writes the file";
}

// Errors name the key they concern, and only known keys are checked for repeats.
TEST(SettingsReader, NamesTheKeyInItsErrors) {
    auto r = settings::read_settings(R"({"playSound": "yes"})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("playSound"), std::string::npos);
    auto dup = settings::read_settings(R"({"theme": "claro", "theme": "claro"})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().display().find("theme"), std::string::npos);
    EXPECT_TRUE(settings::read_settings(R"({"unknown": 1, "unknown": 2})")) << "unknown keys may repeat";
}

// Wide, deep and repeated files, each read once through the shared JSON
// reader (the one that stays linear however a file is shaped).
TEST(SettingsReader, WideDeepAndRepeatedFilesThroughTheSharedReader) {
    // About 20000 unknown keys, 250001 empty objects and nesting 50000 levels deep.
    std::string unknown;
    for (int i = 0; i < 20000; ++i) unknown += "\"k" + std::to_string(i) + "\":{},";
    std::string empties = "{}";
    for (int i = 0; i < 250000; ++i) empties += ",{}";
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    // The expected outcome of a syntax error is nlohmann's own message, so read_settings has to
    // pass the parser's error on unchanged.
    auto plain_error = [](const std::string& text) {
        try {
            return "parsed " + nlohmann::json::parse(text).dump();
        } catch (const nlohmann::json::exception& e) {
            return std::string(e.what());
        }
    };
    const std::string broken = R"({"theme":"claro","theme":"claro"} x)";
    const struct {
        std::string file;
        std::string outcome;  // the error's payload, or "read"
    } cases[] = {
        {"{" + unknown + R"("theme":"claro"})", "read"},
        {"{" + unknown + R"("theme":"claro","k0":1,"theme":"claro"})", "settings key `theme`: given twice"},
        {"[" + empties + "]", "settings must be a JSON object"},
        {R"({"extra":)" + deep + "}", "read"},
        {R"({"extra":{"theme":1,"theme":2},"theme":"claro"})", "read"},  // only the root's keys count
        {broken, plain_error(broken)},                                   // a syntax error wins
        {"{\"theme\":\"\xff\"}", plain_error("{\"theme\":\"\xff\"}")},
    };
    // Each call must parse its text exactly once through json_reader, including the duplicate
    // checks, and that is what the counter difference of one verifies.
    for (const auto& c : cases) {
        const size_t before = json_reader::texts_read_on_this_thread();
        auto r = settings::read_settings(c.file);
        EXPECT_EQ(r ? std::string("read") : r.error().payload(), c.outcome) << c.file.substr(0, 60);
        EXPECT_EQ(json_reader::texts_read_on_this_thread(), before + 1);
    }
}

// The opener: paths reach the desktop's default handler as file:// URIs. A
// handler of our own (a desktop entry in a private XDG data folder) records
// what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/platform_commands.hpp"
#include "commands/registry.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

namespace {

// Points the XDG lookups at a private data and config folder where a desktop entry runs a shell
// script that appends its first argument to a record file, so each launch by the opener can be
// read back. Set up once per suite; the paths sit in static members shared by every test in it.
class Opener : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("qm-opener-" + paths::new_uuid()));
        fs::create_directories(*root_ / "data" / "applications");
        fs::create_directories(*root_ / "config");
        record_ = new fs::path(*root_ / "opened.txt");
        fs::path script = *root_ / "recorder.sh";
        // The script appends "$1" and a newline to the record, so each launch adds one line.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_->string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(*root_ / "data" / "applications" / "qm-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=inode/directory;text/plain;\n"
            << "Exec=" << script.string() << " %u\n";
        // Makes the recorder the default handler for folders and plain text, the two kinds these
        // tests open.
        std::ofstream(*root_ / "config" / "mimeapps.list")
            << "[Default Applications]\ninode/directory=qm-recorder.desktop\ntext/plain=qm-recorder.desktop\n";
        // All four XDG variables are overwritten, so only the private folders are searched for
        // handlers and defaults.
        setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (*root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (*root_ / "config").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The handler runs in its own process, so its line may come late: this polls up to 100 times
    // at 50 ms, about five seconds, and returns empty if nothing came.
    std::string recorded() {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(*record_);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!s.empty()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    // Each test starts without a record, so an empty result means no launch in that test.
    void SetUp() override { fs::remove(*record_); }
    static inline fs::path* root_ = nullptr;
    static inline fs::path* record_ = nullptr;
};

}  // namespace

TEST_F(Opener, OpenFolderCreatesTheFolderThenOpensItAsAFileUri) {
    // The path holds a space and a component starting with "-", and neither exists yet.
    fs::path dir = *root_ / "new folder" / "-inner";
    // create_folder makes the missing parent as well as the folder itself.
    ASSERT_TRUE(commands::create_folder(dir));
    auto opened = commands::open_in_finder(dir, false);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(fs::is_directory(dir));
    std::string uri = recorded();
    // The handler gets the whole location (GIO hands a file:// URI over as
    // its absolute path), never something that reads as an option.
    EXPECT_EQ(uri, dir.string() + "\n");
}

TEST_F(Opener, RevealWithoutAFileManagerOpensTheFolder) {
    fs::path file = *root_ / "shot.png";
    std::ofstream(file) << "x";
    // Revealing a file (second argument true) opens its parent folder: the record holds root_, not
    // the file.
    ASSERT_TRUE(commands::open_in_finder(file, true));
    std::string uri = recorded();
    EXPECT_EQ(uri, root_->string() + "\n");
}

TEST_F(Opener, Failures) {
    fs::path file = *root_ / "a-file";
    std::ofstream(file) << "x";
    // A regular file at the path makes create_folder fail with an Io error.
    auto not_a_folder = commands::create_folder(file);
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().kind(), AppError::Kind::Io);
    // Revealing a missing file fails with the opener's error before any launch, and the record
    // stays empty after the full wait.
    auto missing = commands::open_in_finder(*root_ / "missing.png", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No se ha podido abrir el gestor de archivos");
    EXPECT_TRUE(recorded().empty());
}

// These commands are registered but answer only the unsupported text; the runner here calls each
// task at once, so the answer is set before it is checked.
TEST(OtherPlatformCommands, AnswerUnsupportedWithoutLookingAtAnything) {
    commands::Registry reg;
    commands::register_platform_commands(reg);
    for (const char* name : {"remove_snipping_tool", "open_windows_apps", "restart_shell"}) {
        std::string answer;
        commands::Call c;
        c.name = name;
        ASSERT_TRUE(reg.dispatch(
            c, [&](Result<commands::Reply> r) { answer = r ? r->body : r.error().display(); },
            [](std::function<void()> f) { f(); }));
        EXPECT_EQ(answer, "This feature is not available on this platform");
    }
    // The file and folder pickers are registered with them, though not called here.
    EXPECT_TRUE(reg.contains("pick_save_file"));
    EXPECT_TRUE(reg.contains("pick_directory"));
}

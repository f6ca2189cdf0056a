/*
 * Tests three startup helpers: the exact "--crono" switch, sweep_sessions removing session entries
 * more than a day old, and tidy_own_folders, which tightens the app's own folders to 0700 and
 * files to 0600 and removes leftovers of interrupted writes. The OwnFolders fixture builds config,
 * data, work and save folders with loose modes under a temporary root, and makes the data folder a
 * link to another folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "startup/startup.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

// The switch counts only as the exact, case-sensitive argument, in any position and even when
// repeated.
TEST(Crono, OnlyTheExactSwitchTurnsTheLogOn) {
    EXPECT_TRUE(startup::wants_crono({"quilmark", "--settings", "--crono"}));
    EXPECT_TRUE(startup::wants_crono({"quilmark", "--crono", "--crono"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "--crono=1"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "-crono"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "--CRONO"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark"}));
}

namespace {
// Sets the access and modification times to t at nanosecond precision. AT_SYMLINK_NOFOLLOW changes
// the link's own times, so "old-link" ages while its target does not.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = ns / 1000000000;
    times[0].tv_nsec = ns % 1000000000;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}
}  // namespace

TEST(SweepSessions, RemovesEntriesOlderThanOneDay) {
    fs::path root = fs::temp_directory_path() / ("qm-sweep-" + paths::new_uuid());
    fs::path sessions = root / "sessions";
    fs::create_directories(sessions);
    fs::path keep_target = root / "kept-target";
    fs::create_directories(keep_target);
    auto now = std::chrono::system_clock::now();
    using std::chrono::seconds;
    using std::chrono::milliseconds;

    // The inner folders check that an old folder is removed with its contents.
    fs::create_directories(sessions / "exactly-a-day" / "inner");
    fs::create_directories(sessions / "a-day-and-a-bit" / "inner");
    fs::create_directories(sessions / "recent");
    fs::create_directories(sessions / "future");
    std::ofstream(sessions / "old-file") << "x";
    fs::create_directory_symlink(keep_target, sessions / "old-link");

    // Exactly 86400 s old is kept and 1 ms more is removed, so an entry goes only when it is
    // strictly older than a day; a future time is kept.
    set_mtime(sessions / "exactly-a-day", now - seconds(86400));
    set_mtime(sessions / "a-day-and-a-bit", now - seconds(86400) - milliseconds(1));
    set_mtime(sessions / "recent", now - seconds(60));
    set_mtime(sessions / "future", now + seconds(3600));
    set_mtime(sessions / "old-file", now - seconds(86401));
    set_mtime(sessions / "old-link", now - seconds(90000));

    startup::sweep_sessions(sessions, now);
    EXPECT_TRUE(fs::exists(sessions / "exactly-a-day"));
    EXPECT_FALSE(fs::exists(sessions / "a-day-and-a-bit"));
    EXPECT_TRUE(fs::exists(sessions / "recent"));
    EXPECT_TRUE(fs::exists(sessions / "future"));
    EXPECT_FALSE(fs::exists(sessions / "old-file"));
    // symlink_status is needed because exists() would follow the link to the target, which still
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions / "old-link")));
    EXPECT_TRUE(fs::exists(keep_target));  // a link is removed itself, its target stays
    fs::remove_all(root);
}

// Passes as long as the call returns without throwing.
TEST(SweepSessions, MissingFolderIsIgnored) {
    startup::sweep_sessions("/nonexistent/qm/sessions", std::chrono::system_clock::now());
}

namespace {
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Creates missing parents, and sets the mode after writing, so the umask plays no part.
void write(const fs::path& p, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    fs::permissions(p, perms);
}

// The folders of an earlier run made with loose modes, each holding a
// leftover of a cut-short write; the data folder is a link the user made.
class OwnFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("qm-own-folders-" + paths::new_uuid());
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        write(config() / "settings.json");
        write(config() / leftover("settings.json"));
        // In the app's own folders this older fixed name is removed as a leftover too.
        write(config() / "settings.json.tmp");  // as older versions named it
        write(root / "elsewhere" / "tasks.json");
        write(root / "elsewhere" / leftover("tasks.json"));
        fs::create_directories(root / "data");
        // The data folder is a link, and the test expects "elsewhere", the folder it points at, to
        // be cleaned and tightened.
        fs::create_directory_symlink(root / "elsewhere", data());
        write(root / "work" / "sessions" / "s" / "session.json");
        write(saved() / "capture.png");
        write(saved() / leftover("capture.png"));
        write(saved() / "notes.tmp");
        for (const fs::path& d : {config(), root / "elsewhere", root / "work", root / "work" / "sessions", saved()})
            fs::permissions(d, fs::perms(0755));
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }
    // The form of a leftover: the file's name, a dot, a lower-case UUID, then ".tmp".
    static std::string leftover(const std::string& name) { return name + ".7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10.tmp"; }
    fs::path config() const { return root / "config" / "com.halvo.dornavel"; }
    fs::path data() const { return root / "data" / "com.halvo.dornavel"; }
    fs::path saved() const { return root / "saved"; }
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root;
};
}  // namespace

TEST_F(OwnFolders, OursAreTightenedAndRidOfLeftoversTheSaveFolderOnlyOfOurOwn) {
    // Only the work and save folders are passed; the config and data folders are found through the
    // environment set in SetUp.
    startup::tidy_own_folders(root / "work", saved());

    EXPECT_EQ(names(config()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(names(root / "elsewhere"), std::vector<std::string>{"tasks.json"});
    for (const fs::path& d : {config(), root / "elsewhere", root / "work", root / "work" / "sessions"})
        EXPECT_EQ(mode_of(d), 0700u) << d;
    for (const fs::path& f : {config() / "settings.json", root / "elsewhere" / "tasks.json",
                              root / "work" / "sessions" / "s" / "session.json"})
        EXPECT_EQ(mode_of(f), 0600u) << f;

    // The user's own folder and files keep their modes; their "*.tmp" stays.
    EXPECT_EQ(names(saved()), (std::vector<std::string>{"capture.png", "notes.tmp"}));
    EXPECT_EQ(mode_of(saved()), 0755u);
    EXPECT_EQ(mode_of(saved() / "capture.png"), 0644u);
}

// Neither a missing save folder nor an empty path may throw, and nothing gets created.
TEST_F(OwnFolders, ASaveFolderNotYetMadeOrNotAbsoluteIsNoFault) {
    startup::tidy_own_folders(root / "work", root / "not-made");
    startup::tidy_own_folders(root / "work", "");
    EXPECT_FALSE(fs::exists(root / "not-made"));
}

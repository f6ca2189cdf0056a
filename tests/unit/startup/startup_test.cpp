#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "startup/startup.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

TEST(Crono, OnlyTheExactSwitchTurnsTheLogOn) {
    EXPECT_TRUE(startup::wants_crono({"quilmark", "--settings", "--crono"}));
    EXPECT_TRUE(startup::wants_crono({"quilmark", "--crono", "--crono"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "--crono=1"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "-crono"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark", "--CRONO"}));
    EXPECT_FALSE(startup::wants_crono({"quilmark"}));
}

namespace {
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

    fs::create_directories(sessions / "exactly-a-day" / "inner");
    fs::create_directories(sessions / "a-day-and-a-bit" / "inner");
    fs::create_directories(sessions / "recent");
    fs::create_directories(sessions / "future");
    std::ofstream(sessions / "old-file") << "x";
    fs::create_directory_symlink(keep_target, sessions / "old-link");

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
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions / "old-link")));
    EXPECT_TRUE(fs::exists(keep_target));  // a link is removed itself, its target stays
    fs::remove_all(root);
}

TEST(SweepSessions, MissingFolderIsIgnored) {
    startup::sweep_sessions("/nonexistent/qm/sessions", std::chrono::system_clock::now());
}

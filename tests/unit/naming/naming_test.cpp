/*
 * Tests the naming helpers: the shape of the timestamp, numbered file names that are reserved on
 * disk unless only proposed, a five-digit fallback once the numbered range is used up, distinct
 * names under concurrent callers, an Io error when the folder cannot be made, and a date key for
 * UTC+8. Tests that build expected names from the second-resolution stamp go through
 * within_one_second. It reruns the action in a fresh folder until the stamp read before and after
 * the action agrees, so the expected names use the same second the code used.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "naming/naming.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {
// Each instance is a new folder under the system temp directory, named with the process id and a
// std::rand value. It is created on construction and removed recursively on destruction, so every
// retry in within_one_second starts from an empty folder.
struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("naming-test-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(std::rand()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

// Creates or truncates p with one byte, so the path exists and counts as a taken name.
void touch(const fs::path& p) { std::ofstream(p).put('x'); }

// Runs `act(stamp)` until the clock stays within one second around it, then
// `check(stamp, result)` on that run only.
template <class Act, class Check>
void within_one_second(Act act, Check check) {
    // A run that straddles a second boundary is thrown away, because its names could carry either
    // stamp and the checks would compare against the wrong one.
    for (int i = 0; i < 20; ++i) {
        TempFolder dir;
        std::string before = naming::timestamp();
        auto result = act(dir.path, before);
        // Reading the stamp again after the action detects a second change during it; on a change,
        // the loop skips the checks and retries.
        if (naming::timestamp() != before) continue;
        check(dir.path, before, result);
        return;
    }
    // Reached only if all 20 tries crossed a second boundary.
    FAIL() << "clock kept changing seconds";
}
}  // namespace

TEST(Naming, TimestampShape) {
    EXPECT_TRUE(std::regex_match(naming::timestamp(), std::regex(R"(\d{8}-\d{6})")));
}

// The first call takes the bare stamp name and creates it, and the second finds it taken and gets
// "-2" (numbering starts at 2, not 1). The third passes false and only proposes a name: it still
// moves past "-2" to "-3", but leaves nothing on disk.
TEST(Naming, NextFreeNumberedName) {
    within_one_second(
        [](const fs::path& dir, const std::string&) {
            std::vector<fs::path> names;
            names.push_back(naming::unique_file_name(dir, "png").value());
            names.push_back(naming::unique_file_name(dir, "png").value());
            names.push_back(naming::unique_file_name(dir, "png", false).value());
            return names;
        },
        [](const fs::path&, const std::string& stamp, const std::vector<fs::path>& names) {
            EXPECT_EQ(names[0].filename(), "dornavel-" + stamp + ".png");
            EXPECT_TRUE(fs::exists(names[0])) << "the name is reserved on disk";
            EXPECT_EQ(names[1].filename(), "dornavel-" + stamp + "-2.png");
            EXPECT_EQ(names[2].filename(), "dornavel-" + stamp + "-3.png");
            EXPECT_FALSE(fs::exists(names[2])) << "a proposal creates nothing";
        });
}

// The bare name and the suffixes -2 through -999 are all pre-created, which is 999 taken names.
// The next name must switch to a five-digit field, optionally followed by -N, and the second call
// must differ from the first.
TEST(Naming, AfterNineHundredNinetyNineUsesMillisecondsAndStillReserves) {
    within_one_second(
        [](const fs::path& dir, const std::string& stamp) {
            touch(dir / ("dornavel-" + stamp + ".jpg"));
            for (int n = 2; n <= 999; ++n) touch(dir / ("dornavel-" + stamp + "-" + std::to_string(n) + ".jpg"));
            return std::pair(naming::unique_file_name(dir, "jpg").value(), naming::unique_file_name(dir, "jpg").value());
        },
        [](const fs::path&, const std::string& stamp, const std::pair<fs::path, fs::path>& names) {
            std::regex shape("dornavel-" + stamp + R"(-\d{5}(-\d+)?\.jpg)");
            EXPECT_TRUE(std::regex_match(names.first.filename().string(), shape)) << names.first;
            EXPECT_TRUE(std::regex_match(names.second.filename().string(), shape)) << names.second;
            // The two results can differ only because the first call reserved its name on disk
            // before the second looked.
            EXPECT_NE(names.first, names.second);
        });
}

// Sixty-four threads reserve names in one folder at once, and the set collapsing no entries proves
// no two threads got the same path. Only distinctness is checked, so a second change during the
// run does no harm and within_one_second is not needed.
TEST(Naming, ConcurrentCallersNeverShareAName) {
    TempFolder dir;
    std::vector<fs::path> names(64);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = naming::unique_file_name(dir.path, "png").value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<fs::path>(names.begin(), names.end()).size(), names.size());
}

// A regular file named "file" makes "file/sub" impossible to create, so the call must return an
// error of kind Io instead of a name.
TEST(Naming, FolderThatCannotBeCreatedIsAnIoError) {
    TempFolder dir;
    touch(dir.path / "file");
    auto r = naming::unique_file_name(dir.path / "file" / "sub", "png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
}

// 16:00:00 UTC on Jan 31 is midnight Feb 1 at UTC+8, while 15:59:59 UTC is still 23:59:59 on Jan
// 31. Together the two checks pin the day boundary to the exact second.
TEST(Naming, DateKeyAtPlusEight) {
    using namespace std::chrono;
    auto at = [](int h, int m, int s) {
        return sys_days{year{2025} / January / 31} + hours{h} + minutes{m} + seconds{s};
    };
    EXPECT_EQ(naming::date_key_utc8(at(16, 0, 0)), "2025-02-01");
    EXPECT_EQ(naming::date_key_utc8(at(15, 59, 59)), "2025-01-31");
}

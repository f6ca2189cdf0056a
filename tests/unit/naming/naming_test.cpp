#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "naming/naming.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {
struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("naming-test-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(std::rand()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
};

void touch(const fs::path& p) { std::ofstream(p).put('x'); }

// Runs `body(stamp)` until the clock stays within one second around it.
template <class F>
void within_one_second(F body) {
    for (int i = 0; i < 5; ++i) {
        std::string before = naming::timestamp();
        body(before);
        if (naming::timestamp() == before) return;
    }
    FAIL() << "clock kept changing seconds";
}
}  // namespace

TEST(Naming, TimestampShape) {
    EXPECT_TRUE(std::regex_match(naming::timestamp(), std::regex(R"(\d{8}-\d{6})")));
}

TEST(Naming, NextFreeNumberedName) {
    within_one_second([](const std::string& stamp) {
        TempFolder dir;
        fs::path first = naming::unique_file_name(dir.path, "png").value();
        EXPECT_EQ(first.filename(), "dornavel-" + stamp + ".png");
        EXPECT_TRUE(fs::exists(first)) << "the name is reserved on disk";
        fs::path second = naming::unique_file_name(dir.path, "png").value();
        EXPECT_EQ(second.filename(), "dornavel-" + stamp + "-2.png");
        fs::path proposed = naming::unique_file_name(dir.path, "png", false).value();
        EXPECT_EQ(proposed.filename(), "dornavel-" + stamp + "-3.png");
        EXPECT_FALSE(fs::exists(proposed)) << "a proposal creates nothing";
    });
}

TEST(Naming, AfterNineHundredNinetyNineUsesMillisecondsAndStillReserves) {
    within_one_second([](const std::string& stamp) {
        TempFolder dir;
        touch(dir.path / ("dornavel-" + stamp + ".jpg"));
        for (int n = 2; n <= 999; ++n) touch(dir.path / ("dornavel-" + stamp + "-" + std::to_string(n) + ".jpg"));
        fs::path a = naming::unique_file_name(dir.path, "jpg").value();
        fs::path b = naming::unique_file_name(dir.path, "jpg").value();
        std::regex shape("dornavel-" + stamp + R"(-\d{5}(-\d+)?\.jpg)");
        EXPECT_TRUE(std::regex_match(a.filename().string(), shape)) << a;
        EXPECT_TRUE(std::regex_match(b.filename().string(), shape)) << b;
        EXPECT_NE(a, b);
    });
}

TEST(Naming, ConcurrentCallersNeverShareAName) {
    TempFolder dir;
    std::vector<fs::path> names(64);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = naming::unique_file_name(dir.path, "png").value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<fs::path>(names.begin(), names.end()).size(), names.size());
}

TEST(Naming, FolderThatCannotBeCreatedIsAnIoError) {
    TempFolder dir;
    touch(dir.path / "file");
    auto r = naming::unique_file_name(dir.path / "file" / "sub", "png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
}

TEST(Naming, DateKeyAtPlusEight) {
    using namespace std::chrono;
    auto at = [](int h, int m, int s) {
        return sys_days{year{2025} / January / 31} + hours{h} + minutes{m} + seconds{s};
    };
    EXPECT_EQ(naming::date_key_utc8(at(16, 0, 0)), "2025-02-01");
    EXPECT_EQ(naming::date_key_utc8(at(15, 59, 59)), "2025-01-31");
}

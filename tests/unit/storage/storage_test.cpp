#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "storage/storage.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {
struct TempFolder {
    fs::path path;
    TempFolder() {
        char tmpl[] = "/tmp/storage-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string pattern(char c, size_t n) { return std::string(n, c); }
}  // namespace

// A writer killed with SIGKILL at random moments never leaves a torn file.
TEST(WriteAtomic, SurvivesKillAtAnyMoment) {
    TempFolder dir;
    fs::path target = dir.path / "tasks.json";
    const std::string a = pattern('a', 300000), b = pattern('b', 500000);
    ASSERT_TRUE(storage::write_atomic(target, a));
    std::mt19937 rng(12345);
    for (int round = 0; round < 150; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)storage::write_atomic(target, i % 2 ? a : b);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::string now = read_file(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": torn file of " << now.size() << " bytes";
    }
}

// Writers of one path in one process take turns: the .tmp is never shared.
TEST(WriteAtomic, ConcurrentWritersOfOnePathNeverMix) {
    TempFolder dir;
    fs::path target = dir.path / "settings.json";
    std::vector<std::string> contents;
    for (char c = 'a'; c < 'a' + 8; ++c) contents.push_back(pattern(c, 200000 + (c - 'a') * 7919));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const auto& content : contents)
        threads.emplace_back([&, content] {
            for (int i = 0; i < 15; ++i)
                if (!storage::write_atomic(target, content)) failed = true;
        });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            std::string now = read_file(target);
            if (!now.empty() && std::find(contents.begin(), contents.end(), now) == contents.end()) ++torn;
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(torn, 0);
    EXPECT_NE(std::find(contents.begin(), contents.end(), read_file(target)), contents.end());
}

TEST(WriteAtomic, MissingFolderFailsAndChangesNothing) {
    TempFolder dir;
    auto r = storage::write_atomic(dir.path / "nope" / "x.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir.path / "nope"));
}

TEST(WriteAtomic, WritesThroughDotTmpSibling) {
    TempFolder dir;
    fs::path target = dir.path / "settings.json";
    ASSERT_TRUE(storage::write_atomic(target, "one"));
    ASSERT_TRUE(storage::write_atomic(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    EXPECT_FALSE(fs::exists(dir.path / "settings.json.tmp"));
}

TEST(CopyFileAtomic, ReplacesTargetWholeAndLeavesNoTemporary) {
    TempFolder dir;
    fs::path src = dir.path / "capture.mp4", dst = dir.path / "out" / "movie.mp4";
    fs::create_directories(dst.parent_path());
    std::ofstream(dst) << "old";
    const std::string big = pattern('z', 100000);
    std::ofstream(src, std::ios::binary) << big;
    ASSERT_TRUE(storage::copy_file_atomic(src, dst));
    EXPECT_EQ(read_file(dst), big);
    EXPECT_EQ(std::distance(fs::directory_iterator(dst.parent_path()), fs::directory_iterator()), 1);
}

TEST(CopyFileAtomic, Failures) {
    TempFolder dir;
    fs::path dst = dir.path / "movie.mp4";
    std::ofstream(dst) << "old";

    auto no_parent = storage::copy_file_atomic(dir.path / "a", "movie.mp4");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().display(), "无效的录屏保存路径");

    auto missing = storage::copy_file_atomic(dir.path / "missing", dst);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);

    // Reading a folder fails half-way through the copy.
    fs::create_directories(dir.path / "a-folder");
    auto half = storage::copy_file_atomic(dir.path / "a-folder", dst);
    ASSERT_FALSE(half);
    EXPECT_EQ(read_file(dst), "old");
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().extension(), e.path() == dst ? ".mp4" : "") << e.path();
}

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "storage/storage.hpp"
#include "test_support/file_size_limit.hpp"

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

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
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
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"settings.json"});
}

// Private files are 0600 from their creation whatever the umask, replacing a
// looser file too; shared ones follow the umask.
TEST(WriteAtomic, PrivateFilesAreTheUsersAloneAndSharedOnesFollowTheUmask) {
    TempFolder dir;
    const fs::path target = dir.path / "tasks.json";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0644));
    const mode_t old_umask = ::umask(0);
    ASSERT_TRUE(storage::write_atomic(target, "new"));
    ASSERT_TRUE(storage::write_atomic(dir.path / "result.png", "png", storage::FileAccess::Shared));
    ASSERT_TRUE(storage::write_new_private_file(dir.path / "capture.png", "png"));
    ::umask(old_umask);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir.path / "capture.png"), 0600u);
    EXPECT_EQ(mode_of(dir.path / "result.png"), 0666u);
}

// A link planted where the old fixed temporary name was is neither followed
// nor replaced, and the file it points at keeps its content.
TEST(WriteAtomic, NeverWritesThroughAPlantedLink) {
    TempFolder dir, elsewhere;
    const fs::path victim = elsewhere.path / "victim";
    std::ofstream(victim) << "victim";
    const fs::path target = dir.path / "tasks.json";
    fs::create_symlink(victim, dir.path / "tasks.json.tmp");
    ASSERT_TRUE(storage::write_atomic(target, "[]"));
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_TRUE(fs::is_symlink(dir.path / "tasks.json.tmp"));
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_FALSE(fs::is_symlink(target));

    // A new private file refuses a name taken by a link.
    fs::create_symlink(victim, dir.path / "capture.png");
    EXPECT_FALSE(storage::write_new_private_file(dir.path / "capture.png", "png"));
    EXPECT_EQ(read_file(victim), "victim");
}

// Every way a write can fail leaves the old file and no temporary behind.
TEST(WriteAtomic, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempFolder dir;
    const fs::path target = dir.path / "tasks.json";
    ASSERT_TRUE(storage::write_atomic(target, "old"));
    const fs::path big = dir.path / "big.png";
    ASSERT_TRUE(storage::write_atomic(big, pattern('b', 5000)));
    {
        // The disk fills up half-way through the bytes.
        test_support::FileSizeLimit limit(1000);
        EXPECT_FALSE(storage::write_atomic(target, pattern('x', 5000)));
        EXPECT_FALSE(storage::write_new_private_file(dir.path / "capture.png", pattern('x', 5000)));
        EXPECT_FALSE(storage::copy_to_new_private_file(big, dir.path / "copy.png"));
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"big.png", "tasks.json"}));
    fs::remove(big);

    // The rename fails: the target's name is held by a folder with a file.
    const fs::path held = dir.path / "held.json";
    fs::create_directories(held / "x");
    EXPECT_FALSE(storage::write_atomic(held, "new"));
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"held.json", "tasks.json"}));
}

TEST(WriteAtomic, LeftoversOfCutShortWritesAreRemovedAndNothingElse) {
    TempFolder dir;
    for (const char* name : {"tasks.json.1b4e28ba-2fa1-11d2-883f-0016d3cca427.tmp", "settings.json.tmp", "tasks.json"})
        std::ofstream(dir.path / name) << "x";
    fs::create_directories(dir.path / "folder.tmp");
    fs::create_symlink(dir.path / "tasks.json", dir.path / "link.tmp");
    storage::remove_write_leftovers(dir.path);
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"folder.tmp", "link.tmp", "tasks.json"}));
}

// In a folder of the user's, a "*.tmp" or "*.part" of any other form is the
// user's own.
TEST(WriteAtomic, InTheUsersFolderOnlyLeftoversOfOurOwnFormGo) {
    TempFolder dir;
    const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const std::vector<std::string> ours = {"capture.png." + uuid + ".tmp", "a.b." + uuid + ".tmp",
                                           ".quilmark-save-" + uuid + ".part", ".quilmark-export-" + uuid + ".part"};
    const std::vector<std::string> theirs = {
        "settings.json.tmp",
        "notes.tmp",
        "." + uuid + ".tmp",                                   // no name before it
        "capture.png_" + uuid + ".tmp",                        // no dot before the UUID
        "capture.png.1B4E28BA-2FA1-11D2-883F-0016D3CCA427.tmp",  // upper case
        "capture.png.1b4e28ba-2fa1-11d2-883f-0016d3cca42.tmp",   // one digit short
        "capture.png.1b4e28ba-2fa1-11d2-883f-0016d3cca4270.tmp", // one digit over
        "capture.png.1b4e28ba_2fa1-11d2-883f-0016d3cca427.tmp",  // another separator
        "capture.png.1b4e28ba-2fa1-11d2-883f-0016d3cca42g.tmp",  // not hexadecimal
        "capture.png." + uuid + ".tmp.png",
        ".quilmark-save-" + uuid + ".partial",
        ".quilmark-save-1b4e28ba-2fa1-11d2-883f-0016d3cca42.part",  // one digit short
        "quilmark-save-" + uuid + ".part",                          // not hidden
        ".quilmark-export-" + uuid + ".part.png",
        ".quilmark-export-1b4e28ba-2fa1-11d2-883f-0016d3cca42.part",  // one digit short
        ".quilmark-export-.part",
        "movie." + uuid + ".part",
        "photo.png",
    };
    for (const auto& name : ours) std::ofstream(dir.path / name) << "x";
    for (const auto& name : theirs) std::ofstream(dir.path / name) << "x";
    fs::create_directories(dir.path / ("album." + uuid + ".tmp"));
    fs::create_symlink(dir.path / "photo.png", dir.path / ("link." + uuid + ".tmp"));

    storage::remove_write_leftovers(dir.path, storage::Leftovers::OwnFormOnly);
    std::vector<std::string> kept = theirs;
    kept.push_back("album." + uuid + ".tmp");
    kept.push_back("link." + uuid + ".tmp");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(dir.path), kept);
    EXPECT_EQ(read_file(dir.path / "photo.png"), "x");

    storage::remove_write_leftovers(dir.path / "missing", storage::Leftovers::OwnFormOnly);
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

// Only a regular file is read or copied: a link at the last part (to the
// user's own file too), a pipe (refused at once, with no writer) and a folder
// are refused with the caller's error, and so is another user's file by the
// readers of the user's own files; the others answer it (a save folder on a
// share that shows every file with one owner). A missing file is an Io
// error. A refused copy leaves the target as it was.
TEST(OwnFile, OnlyARegularFileIsReadOrCopiedAndTheOwnReadersOnlyTheUsers) {
    TempFolder dir;
    const std::string big = pattern('r', 200000);
    std::ofstream(dir.path / "own.png", std::ios::binary) << big;
    fs::create_symlink(dir.path / "own.png", dir.path / "link.png");
    fs::create_symlink(dir.path / "gone.png", dir.path / "dangling.png");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.png").c_str(), 0600), 0);
    fs::create_directories(dir.path / "folder.png");
    std::ofstream(dir.path / "theirs.png") << "theirs";
    const bool other_user = ::geteuid() == 0 && ::chown((dir.path / "theirs.png").c_str(), 65534, 65534) == 0;
    const fs::path target = dir.path / "out" / "saved.png";
    fs::create_directories(target.parent_path());

    const AppError refused = AppError::msg("refused");
    using Read = Result<std::string> (*)(const fs::path&, const AppError&);
    using Copy = Status (*)(const fs::path&, const fs::path&, const AppError&);
    const struct {
        const char* readers;
        Read read;
        Copy copy;
        bool answers_theirs;
    } readers[] = {
        {"own", storage::read_own_file, storage::copy_own_file_atomic, false},
        {"regular", storage::read_regular_file, storage::copy_regular_file_atomic, true},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.readers);
        for (const char* name : {"link.png", "dangling.png", "pipe.png", "folder.png", "theirs.png"}) {
            const bool theirs = std::string(name) == "theirs.png";
            if (theirs && (!other_user || r.answers_theirs)) continue;
            std::ofstream(target) << "old";
            auto read = r.read(dir.path / name, refused);
            ASSERT_FALSE(read) << name;
            EXPECT_EQ(read.error(), refused) << name;
            auto copied = r.copy(dir.path / name, target, refused);
            ASSERT_FALSE(copied) << name;
            EXPECT_EQ(copied.error(), refused) << name;
            EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"saved.png"}) << name;
            EXPECT_EQ(read_file(target), "old") << name;
        }
        auto missing = r.read(dir.path / "gone.png", refused);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);

        std::vector<std::pair<std::string, std::string>> answered{{"own.png", big}};
        if (other_user && r.answers_theirs) answered.emplace_back("theirs.png", "theirs");
        for (const auto& [name, bytes] : answered) {
            auto read = r.read(dir.path / name, refused);
            ASSERT_TRUE(read) << name << ": " << read.error().display();
            EXPECT_EQ(*read, bytes) << name;
            ASSERT_TRUE(r.copy(dir.path / name, target, refused)) << name;
            EXPECT_EQ(read_file(target), bytes) << name;
            EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"saved.png"}) << name;
        }
    }
}

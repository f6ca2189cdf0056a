#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <variant>

#include "paths/folder_hold.hpp"

namespace fs = std::filesystem;
using namespace quilmark;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// Another process holding folders: it takes them, says so, and keeps them
// until it is ended or, when `start_child` is set, starts a long-lived
// program of its own, says which, and ends at once.
class OtherProcess {
public:
    OtherProcess(std::vector<fs::path> folders, bool start_child = false) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            auto held = paths::hold_folders(folders, 0ms);
            long said = std::holds_alternative<paths::FolderHold>(held) ? 1 : -1;
            if (start_child) {
                char sleep[] = "/bin/sleep", seconds[] = "30";
                char* argv[] = {sleep, seconds, nullptr};
                pid_t child = -1;
                if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) == 0) said = child;
            }
            (void)!::write(ready[1], &said, sizeof said);
            if (start_child) ::_exit(0);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        EXPECT_EQ(::read(ready[0], &said_, sizeof said_), ssize_t(sizeof said_));
        ::close(ready[0]);
        if (start_child) end();
    }
    ~OtherProcess() { end(); }

    pid_t pid() const { return pid_; }
    // 1 when it holds its folders, else -1; with a child, the child's id.
    long said() const { return said_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    long said_ = 0;
};

class FolderHolding : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/folder-hold-test-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root); }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path root;
};

}  // namespace

// Folders another process holds are answered with that process, after the
// patience, holding none of the folders asked for; once it has ended, they
// are held, also by a try that began while it still ran.
TEST_F(FolderHolding, WaitsForTheHolderWithinItsPatienceAndHoldsNoneOtherwise) {
    const fs::path data = root / "data", work = root / "work";
    OtherProcess other({work});
    ASSERT_EQ(other.said(), 1);

    const auto began = std::chrono::steady_clock::now();
    auto refused = paths::hold_folders({data, work}, 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    ASSERT_TRUE(std::holds_alternative<paths::HeldElsewhere>(refused));
    EXPECT_EQ(std::get<paths::HeldElsewhere>(refused).folder, work);
    EXPECT_EQ(std::get<paths::HeldElsewhere>(refused).pid, other.pid());
    {
        OtherProcess data_free({data});
        EXPECT_EQ(data_free.said(), 1) << "a refused try kept the folders it had taken";
    }

    std::thread ender([&] {
        std::this_thread::sleep_for(300ms);
        other.end();
    });
    auto held = paths::hold_folders({data, work}, 20s);
    ender.join();
    ASSERT_TRUE(std::holds_alternative<paths::FolderHold>(held));
    EXPECT_EQ(std::get<paths::FolderHold>(held).size(), 2u);
    EXPECT_EQ(OtherProcess({work}).said(), -1);
    EXPECT_EQ(OtherProcess({data}).said(), -1);

    // Given back when dropped.
    held = paths::FolderHold{};
    EXPECT_EQ(OtherProcess({data, work}).said(), 1);
}

// The same folder under two names (given twice, through a link) is held
// once: the process never waits for itself. Missing folders are made private,
// the file is the user's alone and carries the holder's id.
TEST_F(FolderHolding, OneFolderUnderSeveralNamesIsHeldOnce) {
    const fs::path data = root / "share" / "app";
    fs::create_directories(root / "config");
    fs::create_directory_symlink(data, root / "config" / "app");
    auto held = paths::hold_folders({data, root / "config" / "app", data}, 0ms);
    ASSERT_TRUE(std::holds_alternative<paths::FolderHold>(held))
        << std::get<paths::HeldElsewhere>(held).folder << " held by " << std::get<paths::HeldElsewhere>(held).pid;
    EXPECT_EQ(std::get<paths::FolderHold>(held).size(), 1u);
    EXPECT_EQ(mode(root / "share"), 0700u);
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(data / paths::kHoldFileName), 0600u);
    std::ifstream file(data / paths::kHoldFileName);
    long pid = 0;
    file >> pid;
    EXPECT_EQ(pid, long(::getpid()));
}

// A program the holder started (a recording's encoder, a browser) that
// outlives it does not keep its folders.
TEST_F(FolderHolding, ProgramsTheHolderStartedDoNotKeepTheFolders) {
    OtherProcess other({root / "data"}, true);
    ASSERT_GT(other.said(), 1);
    auto held = paths::hold_folders({root / "data"}, 0ms);
    ::kill(pid_t(other.said()), SIGKILL);
    EXPECT_TRUE(std::holds_alternative<paths::FolderHold>(held));
}

// A folder whose hold file cannot be made, opened or locked for another
// reason than another holder is left out, named with the reason; the others
// are held, and a folder that is held is not named.
TEST_F(FolderHolding, AFolderWhoseFileCannotBeHeldIsLeftOutAndNamed) {
    { std::ofstream(root / "plain-file") << "x"; }
    fs::create_directories(root / "linked");
    fs::create_symlink(root / "elsewhere.lock", root / "linked" / paths::kHoldFileName);
    fs::create_directories(root / "a-folder" / paths::kHoldFileName);
    const struct {
        fs::path folder;
        const char* reason;
    } cases[] = {
        {root / "plain-file" / "app", "error de entrada/salida"},
        {root / "linked", "es un enlace"},
        {root / "a-folder", "error de entrada/salida"},
    };
    for (const auto& c : cases) {
        auto held = paths::hold_folders({c.folder, root / "data"}, 0ms);
        ASSERT_TRUE(std::holds_alternative<paths::FolderHold>(held)) << c.folder;
        const auto& hold = std::get<paths::FolderHold>(held);
        EXPECT_EQ(hold.size(), 1u) << c.folder;
        ASSERT_EQ(hold.left_out().size(), 1u) << c.folder;
        EXPECT_EQ(hold.left_out()[0].folder, c.folder);
        EXPECT_NE(hold.left_out()[0].reason.find(c.reason), std::string::npos) << hold.left_out()[0].reason;
    }
    EXPECT_FALSE(fs::exists(root / "elsewhere.lock"));
    auto held = paths::hold_folders({root / "data"}, 0ms);
    ASSERT_TRUE(std::holds_alternative<paths::FolderHold>(held));
    EXPECT_TRUE(std::get<paths::FolderHold>(held).left_out().empty());
}

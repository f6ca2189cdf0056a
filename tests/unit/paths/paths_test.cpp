/*
 * Tests the path helpers against a fresh mkdtemp root that is also TMPDIR. The work folder and
 * private temp folders end up with mode 0700, and a loose folder of this user's is tightened and
 * reused. A planted symlink or file at the expected name is not used; the helper falls back to
 * that name suffixed with the effective uid. The tests also cover distinct unique temp folders,
 * config and data folders from the XDG variables with a HOME fallback, and make_private_dirs
 * making only missing levels 0700 under any umask. tighten_tree is checked to make folders 0700
 * and files 0600 without following links inside the tree.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "paths/paths.hpp"

namespace fs = std::filesystem;
using namespace quilmark;

namespace {
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/paths-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    // lstat reports a link itself rather than its target. The 07777 mask keeps the permission,
    // setuid, setgid and sticky bits and drops the file-type bits.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path root;
};
}  // namespace

// The second call must give the same path, so an existing private folder is accepted as it is.
TEST_F(Paths, WorkFolderIsPrivateAndInTmpdir) {
    fs::path dir = paths::work_dir().value();
    EXPECT_EQ(dir, root / "dornavel");
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(paths::work_dir().value(), dir) << "an existing private folder is used again";
}

// A 0777 folder at the expected name is reduced to 0700 and used, not refused.
TEST_F(Paths, LooseFolderOfOursIsTightened) {
    fs::create_directory(root / "dornavel");
    ::chmod((root / "dornavel").c_str(), 0777);
    EXPECT_EQ(paths::work_dir().value(), root / "dornavel");
    EXPECT_EQ(mode(root / "dornavel"), 0700u);
}

// The symlink at the expected name is not followed; the helper uses the name with "-" and the
// effective uid appended. A regular file occupying a name leads private_temp_dir to the same kind
// of fallback.
TEST_F(Paths, PlantedLinkOrFileIsNeverUsed) {
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "dornavel");
    fs::path dir = paths::work_dir().value();
    EXPECT_EQ(dir, root / ("dornavel-" + std::to_string(::geteuid())));
    EXPECT_EQ(mode(dir), 0700u);

    std::ofstream(root / "sessions") << "x";
    EXPECT_EQ(paths::private_temp_dir("sessions").value(), root / ("sessions-" + std::to_string(::geteuid())));
}

TEST_F(Paths, UniqueTempFoldersArePrivateAndDistinct) {
    fs::path a = paths::make_unique_temp_dir("quilmark-helper-").value();
    fs::path b = paths::make_unique_temp_dir("quilmark-helper-").value();
    EXPECT_NE(a, b);
    EXPECT_EQ(mode(a), 0700u);
    // The name is the given prefix followed by exactly 36 more characters.
    EXPECT_EQ(a.filename().string().size(), std::string("quilmark-helper-").size() + 36);
}

// Each folder is the variable's value with the fixed application id appended. After
// XDG_CONFIG_HOME is unset, HOME plus ".config" is used instead. The environment changes made here
// are not undone within this test.
TEST_F(Paths, ConfigAndDataFoldersFollowXdg) {
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(paths::config_dir(), "/cfg/com.halvo.dornavel");
    EXPECT_EQ(paths::data_dir(), "/data/com.halvo.dornavel");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(paths::config_dir(), "/home/ana/.config/com.halvo.dornavel");
}

TEST_F(Paths, PrivateFoldersAreMadeTightWhateverTheUmask) {
    fs::create_directories(root / "home");
    ::chmod((root / "home").c_str(), 0755);
    // With umask 0, a mode left to the default would come out 0777. Getting 0700 shows the mode is
    // set explicitly, and the old umask is restored before any assertion can end the test.
    const mode_t old = ::umask(0);
    const auto made = paths::make_private_dirs(root / "home" / "data" / "ai" / "originals");
    ::umask(old);
    ASSERT_TRUE(made);
    for (const char* p : {"home/data", "home/data/ai", "home/data/ai/originals"}) EXPECT_EQ(mode(root / p), 0700u) << p;
    EXPECT_EQ(mode(root / "home"), 0755u) << "what existed is left as it is";
    EXPECT_TRUE(paths::make_private_dirs(root / "home" / "data"));

    // A regular file, or any path beneath one, cannot become a private folder, so both calls fail.
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(paths::make_private_dirs(root / "file"));
    EXPECT_FALSE(paths::make_private_dirs(root / "file" / "below"));
}

// Everything starts loose: folders 0775, files 0664, and "ai" 0711. The tree holds links to a
// folder and a file outside it. After tighten_tree, only what is really inside data becomes 0700
// or 0600, and the untouched outside modes show that neither link was followed.
TEST_F(Paths, ATreeOfOursIsTightenedWithoutFollowingLinks) {
    const fs::path data = root / "data", outside = root / "outside";
    fs::create_directories(data / "ai" / "originals" / "task");
    fs::create_directories(outside / "deep");
    for (const fs::path& f : {data / "tasks.json", data / "ai" / "originals" / "task" / "1.png", outside / "deep" / "x"}) {
        std::ofstream(f) << "x";
        ::chmod(f.c_str(), 0664);
    }
    for (const char* d : {"data", "data/ai", "data/ai/originals", "data/ai/originals/task", "outside", "outside/deep"})
        ::chmod((root / d).c_str(), 0775);
    ::chmod((data / "ai").c_str(), 0711);
    fs::create_symlink(outside, data / "linked-folder");
    fs::create_symlink(outside / "deep" / "x", data / "linked-file");

    paths::tighten_tree(data);
    for (const char* d : {"data", "data/ai", "data/ai/originals", "data/ai/originals/task"}) EXPECT_EQ(mode(root / d), 0700u) << d;
    EXPECT_EQ(mode(data / "tasks.json"), 0600u);
    EXPECT_EQ(mode(data / "ai" / "originals" / "task" / "1.png"), 0600u);
    EXPECT_EQ(mode(outside), 0775u);
    EXPECT_EQ(mode(outside / "deep"), 0775u);
    EXPECT_EQ(mode(outside / "deep" / "x"), 0664u);
}

// Here the root given is itself a symlink to a folder, and the tree it points to is tightened. The
// expected modes fit clearing the group and other bits while keeping the owner bits: 0775 becomes
// 0700 and 0377 becomes 0300. Links found inside the target are still not followed.
TEST_F(Paths, ALinkedTreeIsTightenedWhereItPointsAndNoFurther) {
    const fs::path target = root / "chosen", outside = root / "outside", data = root / "data";
    fs::create_directories(target / "ai");
    fs::create_directories(target / "unlistable");
    fs::create_directories(outside);
    for (const fs::path& f : {target / "tasks.json", target / "ai" / "1.png", outside / "x"}) {
        std::ofstream(f) << "x";
        ::chmod(f.c_str(), 0664);
    }
    for (const fs::path& d : {target, target / "ai", outside}) ::chmod(d.c_str(), 0775);
    ::chmod((target / "unlistable").c_str(), 0377);
    fs::create_directory_symlink(target, data);
    fs::create_symlink(outside, target / "linked-folder");
    fs::create_symlink(outside / "x", target / "linked-file");

    paths::tighten_tree(data);
    EXPECT_EQ(mode(target), 0700u);
    EXPECT_EQ(mode(target / "ai"), 0700u);
    EXPECT_EQ(mode(target / "unlistable"), 0300u);
    EXPECT_EQ(mode(target / "tasks.json"), 0600u);
    EXPECT_EQ(mode(target / "ai" / "1.png"), 0600u);
    EXPECT_EQ(mode(outside), 0775u);
    EXPECT_EQ(mode(outside / "x"), 0664u);
    ::chmod((target / "unlistable").c_str(), 0700);

    // A link to a file, or to nothing, is no tree.
    fs::create_symlink(outside / "x", root / "file-link");
    fs::create_symlink(root / "missing", root / "dangling");
    // A link to a file and a dangling link are both skipped; the linked file keeps 0664.
    paths::tighten_tree(root / "file-link");
    paths::tighten_tree(root / "dangling");
    EXPECT_EQ(mode(outside / "x"), 0664u);
}

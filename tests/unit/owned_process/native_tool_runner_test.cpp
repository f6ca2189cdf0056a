/*
 * Tests the child-process runner by writing small shell scripts into a per-test root whose "tmp"
 * subfolder is made TMPDIR, so any temp folder the runner creates can be checked for removal. The
 * tests cover the once-only native tool path, argument passing and stdout capture, per-command
 * time limits, kill and reap on timeout, an 8 MiB output cap, and the trimming and cutting of
 * failure messages. They also cover start failure as an Io error and the mode and name of the
 * runner's private temp folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "owned_process/owned_process.hpp"

namespace fs = std::filesystem;
using namespace quilmark;
using namespace std::chrono_literals;

namespace {
// Fake tool programs are small shell scripts in a private TMPDIR, which also
// receives the runner's own temp folders.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/runner-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        // The third argument of setenv (1) overwrites any earlier value, so each test's runner
        // uses this test's own tmp folder.
        fs::create_directories(root / "tmp");
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }

    // The count suffix gives each script in a test its own file. The temporary ofstream is closed
    // at the end of its statement, before the permissions are set. owner_all makes the script
    // executable by its owner.
    fs::path script(const std::string& body) {
        fs::path p = root / ("tool" + std::to_string(count++));
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    Result<std::string> run(const std::string& body, std::vector<std::string> args = {},
                            std::chrono::milliseconds limit = 20s) {
        return owned_process::run_program(script(body), args, limit);
    }
    bool temp_folder_is_empty() const { return fs::is_empty(root / "tmp"); }

    fs::path root;
    int count = 0;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
}  // namespace

// Passes only while nothing earlier in the process has set the tool path. Because the path can be
// set just once (see the set-once check below), this test must run before any test that sets it.
TEST_F(Runner, NotInitializedBeforeThePathIsSet) {
    auto r = owned_process::run_native_tool({"ocr", "x.png"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Native tools are not initialized");
}

TEST_F(Runner, PassesArgumentsAndAnswersStandardOutput) {
    // The script prints each argument followed by "|", so "a file.png" coming back whole shows
    // that arguments are not split on spaces. The text written to stderr must not appear in the
    // result.
    ASSERT_TRUE(owned_process::set_native_tool_path(script(R"(printf '%s|' "$@"; echo "ignored" >&2)")));
    EXPECT_FALSE(owned_process::set_native_tool_path("/elsewhere")) << "set once";
    auto r = owned_process::run_native_tool({"ocr", "a file.png", "--x"});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, "ocr|a file.png|--x|");
    EXPECT_TRUE(temp_folder_is_empty());
}

TEST_F(Runner, TimeLimits) {
    // The default is 60 s. Only an exact "join" in the first position gets 210 s: a different
    // case, a trailing space or a later position each fall back to 60 s.
    EXPECT_EQ(owned_process::time_limit_for({}), 60s);
    EXPECT_EQ(owned_process::time_limit_for({"join", "o.mp4", "a.mp4"}), 210s);
    EXPECT_EQ(owned_process::time_limit_for({"Join"}), 60s);
    EXPECT_EQ(owned_process::time_limit_for({"join "}), 60s);
    EXPECT_EQ(owned_process::time_limit_for({"ocr", "join"}), 60s);
}

TEST_F(Runner, TimeOutKillsAndReapsTheChild) {
    fs::path pid_file = root / "pid";
    // The script records its pid and then execs sleep, so the sleeper keeps that pid. The 300 ms
    // limit forces the timeout.
    auto r = run("echo $$ > '" + pid_file.string() + "'; exec sleep 30", {}, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "error de entrada/salida: Native helper timed out");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 only probes whether the pid exists. A zombie would still answer, so -1 with ESRCH
    // shows the runner also waited on the killed child.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is gone, not a zombie";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(temp_folder_is_empty());
}

TEST_F(Runner, OutputLimitIsEightMebibytes) {
    // 8388608 is 8 × 1024 × 1024, the largest accepted output. One byte more fails, even when it
    // goes to stderr under a failing exit.
    auto exact = run("head -c 8388608 /dev/zero");
    ASSERT_TRUE(exact) << exact.error().display();
    EXPECT_EQ(exact->size(), 8388608u);
    for (const char* body : {"head -c 8388609 /dev/zero", "head -c 8388609 /dev/zero >&2; exit 1"}) {
        auto over = run(body);
        ASSERT_FALSE(over) << body;
        EXPECT_EQ(over.error().display(), "error de entrada/salida: Native helper output is too large");
    }
    EXPECT_TRUE(temp_folder_is_empty());
}

// Each case expects kind Msg. Surrounding white space is trimmed. 600 copies of a three-byte
// character are cut to 500 characters, not 500 bytes. White space only or no stderr gives an empty
// message. The invalid byte \377 comes back as U+FFFD, and a death by kill -9 still reports
// stderr.
TEST_F(Runner, FailureMessageIsTrimmedAndCutAtFiveHundredCharacters) {
    struct Case { std::string body; std::string message; };
    const Case cases[] = {
        {"printf '  Invalid native tool arguments\\n' >&2; exit 1", "Invalid native tool arguments"},
        {"printf '" + repeat("中", 600) + "' >&2; exit 2", repeat("中", 500)},
        {"printf ' \\n\\t ' >&2; exit 1", ""},
        {"exit 1", ""},
        {"printf 'bad \\377 byte' >&2; kill -9 $$", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        auto r = run(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().kind(), AppError::Kind::Msg);
        EXPECT_EQ(r.error().display(), c.message) << c.body;
    }
    EXPECT_TRUE(temp_folder_is_empty());
}

TEST_F(Runner, ProgramThatCannotStartIsAnIoError) {
    auto r = owned_process::run_program(root / "missing-tool", {}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(temp_folder_is_empty());
}

TEST_F(Runner, TempFolderIsPrivate) {
    // readlink on /proc/$$/fd/1 finds the file the runner gave the script as stdout, and the
    // script prints the mode and name of its folder. The expected result is "700", the fixed
    // prefix, 36 more characters and a newline. This relies on Linux /proc and GNU stat -c.
    auto r = run("stat -c %a \"$(dirname \"$(readlink /proc/$$/fd/1)\")\"; basename \"$(dirname \"$(readlink /proc/$$/fd/1)\")\"");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->substr(0, 4), "700\n");
    EXPECT_EQ(r->substr(4, 16), "quilmark-helper-");
    EXPECT_EQ(r->size(), 4 + 16 + 36 + 1u);
}

// A display wider than 16384 pixels: capturing all of it is refused with 5,
// a part of it is served. Runs its own X server of 16400 × 16 pixels.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quilmark_capture.h"

extern char** environ;

namespace {

class WideServer : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "16400x16x24", "-nolisten", "tcp",
                              "-noreset", nullptr};
        ASSERT_EQ(posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
    }
    pid_t pid_ = -1;
};

TEST_F(WideServer, WholeDisplayIsOversizedAPartIsNot) {
    uint8_t* buf = nullptr;
    intptr_t len = 0;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 16400, 16, &buf, &len, &w, &h), 5);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 16385, 16, &buf, &len, &w, &h), 5);
    ASSERT_EQ(quilmark_capture_rgba(10, 0, 16384, 16, &buf, &len, &w, &h), 0);
    EXPECT_EQ(w, 16384u);
    EXPECT_EQ(len, intptr_t(16384) * 16 * 4);
    quilmark_capture_free(buf);
}

}  // namespace

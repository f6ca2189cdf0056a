#pragma once
// An X server of a test's own (Xvfb, one screen of the given size, e.g.
// "3840x2160x24"), made the default display ($DISPLAY) while it lives; the
// earlier $DISPLAY comes back when it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace test_support {

class OwnXServer {
public:
    explicit OwnXServer(const std::string& screen) {
        // A server that never reports its number (it can stall while it
        // walks past the displays of servers starting at the same moment)
        // is ended and another one started.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) start(screen);
        if (!ready_) return;
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    ~OwnXServer() {
        if (ready_) {
            if (old_) setenv("DISPLAY", old_->c_str(), 1);
            else unsetenv("DISPLAY");
        }
        end();
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    bool ready() const { return ready_; }

private:
    static constexpr int kReportMs = 30'000, kEndMs = 5'000;

    void start(const std::string& screen) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              "-noreset", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        pollfd report{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&report, 1, kReportMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (c == '\n' && !number.empty()) {
            number_ = number;
            ready_ = true;
        } else {
            end();
        }
    }
    // SIGTERM, then SIGKILL should the server not be gone within kEndMs.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int waited = 0; ::waitpid(pid_, nullptr, WNOHANG) == 0; waited += 10) {
            if (waited >= kEndMs) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            ::usleep(10'000);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    bool ready_ = false;
    std::string number_;
    std::optional<std::string> old_;
};

}  // namespace test_support

// Starts a command and prints how long it took, from just before the start,
// until a top-level window at least MIN_WIDTH pixels wide showed on the
// screen: mapped and inside the root window, whether it was mapped there or
// moved there from outside. Told by the X server's events, not by polling.
//
// Usage: shown_watch MIN_WIDTH TIMEOUT_MS COMMAND [ARG...]
// Prints "<milliseconds> <pid of the command>"; the command keeps running
// (its standard output sent to /dev/null) and the caller ends it. Exits 1 when nothing showed within TIMEOUT_MS.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "wide_window.hpp"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: shown_watch MIN_WIDTH TIMEOUT_MS COMMAND [ARG...]\n");
        return 2;
    }
    const int min_width = std::atoi(argv[1]);
    const int timeout_ms = std::atoi(argv[2]);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "shown_watch: no display\n");
        return 2;
    }
    wide_window::watch(dpy);

    const auto start = std::chrono::steady_clock::now();
    // The command's output goes nowhere: it outlives this program, and a
    // caller reading ours would otherwise wait for it to end.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[3], &files, nullptr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "shown_watch: cannot start %s\n", argv[3]);
        return 2;
    }
    if (auto ms = wide_window::wait(dpy, min_width, start, timeout_ms)) {
        std::printf("%.1f %d\n", *ms, int(pid));
        return 0;
    }
    std::printf("timeout %d\n", int(pid));
    return 1;
}

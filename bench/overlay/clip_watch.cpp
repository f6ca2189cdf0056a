// Starts a command and prints how long it took, from just before the start,
// until another X client could read a PNG from the clipboard: this program
// holds the clipboard first, sees the next owner take it over, and reads its
// image/png as a pasting program would (no polling, no process per try).
//
// Usage: clip_watch TIMEOUT_MS OUT.png COMMAND [ARG...]
//        clip_watch TIMEOUT_MS OUT.png --key KEYSYM
// The second form times from the key's press, sent through XTest the way a
// keyboard sends it, instead of from a command's start.
// Prints "<milliseconds> <bytes>"; the command keeps running (its output sent
// to /dev/null). Exits 1 when no PNG was read within TIMEOUT_MS.
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "clipboard_watch.hpp"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: clip_watch TIMEOUT_MS OUT.png COMMAND [ARG...]\n");
        return 2;
    }
    const int timeout_ms = std::atoi(argv[1]);
    collection_bench::ClipboardWatch watch;
    if (!watch.take()) {
        std::fprintf(stderr, "clip_watch: cannot hold the clipboard\n");
        return 2;
    }
    const bool key = std::string(argv[3]) == "--key";
    if (key && argc != 5) {
        std::fprintf(stderr, "usage: clip_watch TIMEOUT_MS OUT.png --key KEYSYM\n");
        return 2;
    }
    Display* keyboard = key ? XOpenDisplay(nullptr) : nullptr;
    const KeyCode code = keyboard ? XKeysymToKeycode(keyboard, XStringToKeysym(argv[4])) : 0;
    if (key && code == 0) {
        std::fprintf(stderr, "clip_watch: no key %s\n", argv[4]);
        return 2;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (key) {
        XTestFakeKeyEvent(keyboard, code, True, CurrentTime);
        XTestFakeKeyEvent(keyboard, code, False, CurrentTime);
        XFlush(keyboard);
    } else if (posix_spawnp(&pid, argv[3], &files, nullptr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "clip_watch: cannot start %s\n", argv[3]);
        return 2;
    }
    const std::string png = watch.next_png(std::chrono::milliseconds(timeout_ms));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A short-lived command (the key press) is reaped; a serving one is left.
    if (pid > 0) waitpid(pid, nullptr, WNOHANG);
    if (keyboard) XCloseDisplay(keyboard);
    if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) {
        std::printf("timeout\n");
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary).write(png.data(), std::streamsize(png.size()));
    std::printf("%.1f %zu\n", ms, png.size());
    return 0;
}

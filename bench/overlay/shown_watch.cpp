// Starts a command and prints how long it took, from just before the start,
// until a top-level window at least MIN_WIDTH pixels wide showed on the
// screen: mapped and inside the root window, whether it was mapped there or
// moved there from outside. Told by the X server's events, not by polling.
//
// Usage: shown_watch MIN_WIDTH TIMEOUT_MS COMMAND [ARG...]
// Prints "<milliseconds> <pid of the command>"; the command keeps running
// (its standard output sent to /dev/null) and the caller ends it. Exits 1 when nothing showed within TIMEOUT_MS.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Whether `w` is a mapped window at least `min_width` wide that overlaps the screen.
bool shown(Display* dpy, Window w, int min_width) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width < min_width) return false;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    return a.x < sw && a.x + a.width > 0 && a.y < sh && a.y + a.height > 0;
}

}  // namespace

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
    XSetErrorHandler(ignore_errors);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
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
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            Window w = 0;
            if (ev.type == MapNotify) w = ev.xmap.window;
            else if (ev.type == ConfigureNotify) w = ev.xconfigure.window;
            if (w && shown(dpy, w, min_width)) {
                const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
                std::printf("%.1f %d\n", ms, int(pid));
                return 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left));
    }
    std::printf("timeout %d\n", int(pid));
    return 1;
}

// Records a changing region through the recording bridge for a while and
// prints the real frames written and the CPU time the recording spent, as
// one line of JSON. The content: a noise picture scrolled every 10 ms by an
// X client on a thread of this process; that thread's own CPU time is left
// out, as the painter of the other recorder runs in a process of its own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quilmark_recording.h"

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds one thread of this process has spent so far.
double thread_cpu_seconds(std::thread& t) {
    clockid_t clock{};
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void draw(std::atomic<bool>& stop, std::atomic<bool>& ready, int w, int h) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const int s = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window win = XCreateWindow(d, RootWindow(d, s), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
    // A tile twice the window's width of 16x16 blocks in random colours,
    // made once on the server: busy, like a page of small items, but not noise.
    const int tw = 2 * w, th = h;
    Pixmap tile = XCreatePixmap(d, win, unsigned(tw), unsigned(th), unsigned(DefaultDepth(d, s)));
    GC gc = XCreateGC(d, win, 0, nullptr);
    std::mt19937 rng(7);
    std::vector<char> rowbuf(size_t(tw) * 4);
    XImage* img = XCreateImage(d, DefaultVisual(d, s), unsigned(DefaultDepth(d, s)), ZPixmap, 0, rowbuf.data(),
                               unsigned(tw), 1, 32, 0);
    std::vector<uint32_t> colours(size_t(tw / 16 + 1));
    for (int y = 0; y < th; ++y) {
        if (y % 16 == 0)
            for (auto& c : colours) c = uint32_t(rng());
        auto* px = reinterpret_cast<uint32_t*>(rowbuf.data());
        for (int x = 0; x < tw; ++x) px[x] = colours[size_t(x / 16)];
        XPutImage(d, tile, gc, img, 0, 0, 0, y, unsigned(tw), 1);
    }
    img->data = nullptr;
    XDestroyImage(img);
    XMapRaised(d, win);
    XSync(d, False);
    int offset = 0;
    bool told = false;
    while (!stop) {
        offset = (offset + 7) % w;
        XCopyArea(d, tile, win, gc, offset, 0, unsigned(w), unsigned(h), 0, 0);
        XSync(d, False);
        if (!told) ready = told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: recording_bench_run WIDTH HEIGHT SECONDS OUT.mov|-\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    std::atomic<bool> stop{false}, ready{false};
    std::thread painter(draw, std::ref(stop), std::ref(ready), w, h);
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (std::string(argv[4]) == "-") {
        std::printf("ready\n");
        std::fflush(stdout);
        // Only the changing content, for another recorder.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        painter.join();
        return 0;
    }
    char msg[2048] = {};
    quilmark_recording* handle = nullptr;
    const double cpu0 = cpu_seconds();
    const double painter0 = thread_cpu_seconds(painter);
    std::string result;
    int code = 0;
    double start_seconds = 0;
    std::thread recorder([&] {
        const auto asked = std::chrono::steady_clock::now();
        const int started = quilmark_record_start(0, 0, w, h, argv[4], false, false, false, &handle, msg, sizeof msg);
        start_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (started != 0) {
            code = 1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        if (quilmark_record_stop(handle, msg, sizeof msg) != 0) code = 1;
        quilmark_record_release(handle);
    });
    recorder.join();
    const double cpu = cpu_seconds() - cpu0 - (thread_cpu_seconds(painter) - painter0);
    stop = true;
    painter.join();
    if (code != 0) {
        std::fprintf(stderr, "recording failed: %s\n", msg);
        return 1;
    }
    std::printf("{\"cpu\": %.3f, \"start\": %.3f}\n", cpu, start_seconds);
    return 0;
}

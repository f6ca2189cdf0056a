// Capture of the largest display: capture::capture_region_rgba beside one raw
// MIT-SHM copy of the same area, measured alternately in one run; then the
// capture plus the fast PNG encode. Prints medians and ratios. With --paint it
// only paints a screenshot-like root background and exits.
#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#ifdef QM_BENCH_WITH_PNG
#include "encode/png.hpp"
#endif

// X11 last: its macros clash with the project's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes the vector by value, so sorting leaves the caller's order alone. It returns the upper
// middle element and needs at least one value: 25 rounds give index 12, the 13th smallest, and 4
// values would give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Needs a non-empty vector, like median.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
    timespec t{};
    // The process clock sums every thread, so helper threads inside the capture count too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // For example, 2 s and 500000000 ns become 2000 + 500 = 2500 ms.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A raw shared-memory copy of the area, on a connection of its own.
class RawShm {
public:
    // Opens its own connection, so the raw copies share no request queue with the capture under
    // test. Without a display or the MIT-SHM extension it returns early and ok_ stays false.
    RawShm(int w, int h) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_ || !XShmQueryExtension(dpy_)) return;
        int scr = DefaultScreen(dpy_);
        img_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, scr), unsigned(DefaultDepth(dpy_, scr)), ZPixmap, nullptr,
                               &seg_, unsigned(w), unsigned(h));
        // Sized by bytes_per_line, not w * 4, since rows may be padded. At 1920 wide and 32 bits a
        // pixel that is 7680 bytes a row, times 1080 rows, or 8294400 bytes.
        seg_.shmid = shmget(IPC_PRIVATE, size_t(img_->bytes_per_line) * h, IPC_CREAT | 0600);
        seg_.shmaddr = img_->data = static_cast<char*>(shmat(seg_.shmid, nullptr, 0));
        seg_.readOnly = False;
        XShmAttach(dpy_, &seg_);
        XSync(dpy_, False);
        // Marked for removal only after XSync, once the server has attached. The segment then goes
        // away when both sides detach, even if the destructor never runs.
        shmctl(seg_.shmid, IPC_RMID, nullptr);
        ok_ = true;
    }
    // Detaches from the server first. data is set to null so that XDestroyImage does not free the
    // shared segment, which shmdt releases instead.
    ~RawShm() {
        if (ok_) {
            XShmDetach(dpy_, &seg_);
            img_->data = nullptr;
            XDestroyImage(img_);
            shmdt(seg_.shmaddr);
        }
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return ok_; }
    // Copies a block the size fixed in the constructor, with its corner at (x, y) of the root
    // window, into the shared segment. It returns XShmGetImage's status as a bool.
    bool copy(int x, int y) { return XShmGetImage(dpy_, DefaultRootWindow(dpy_), img_, x, y, AllPlanes); }

private:
    Display* dpy_ = nullptr;
    XImage* img_ = nullptr;
    XShmSegmentInfo seg_{};
    bool ok_ = false;
};

// Integer hash that makes the pattern the same on every run without holding any random state.
uint32_t mix(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    a ^= a >> 16;
    return a;
}

// Paints a screenshot-like picture (light page, text-like rows, a dark panel,
// a gradient) as the root window's background, kept after this client exits.
int paint_root() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const int scr = DefaultScreen(dpy);
    const int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
    Window root = DefaultRootWindow(dpy);
    // Keeps this connection's resources after it closes. Without it the pixmap would be freed by
    // XCloseDisplay and the root would lose its background.
    XSetCloseDownMode(dpy, RetainPermanent);
    Pixmap pix = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(dpy, scr)));
    // The image takes this buffer, and XDestroyImage frees it along with the image.
    auto* data = static_cast<char*>(std::malloc(size_t(w) * h * 4));
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap, 0, data,
                               unsigned(w), unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t r, g, b;
            // The leftmost sixth, x < 320 on a 1920-wide screen. Light dots fall on 16 of every 40
            // rows, between x = 41 and the panel's edge minus 60.
            if (x < w / 6) {  // dark side panel
                r = 30, g = 34, b = 42;
                if ((y % 40) < 16 && x > 40 && x < w / 6 - 60 && (mix(uint32_t(x / 6 + y * 977)) & 1)) r = g = b = 200;
            } else if (y < 120) {  // gradient header
                // Red runs from 40 at the left to just under 190 at the right. Blue falls from 200
                // at y = 0 to 81 at y = 119.
                r = uint32_t(40 + x * 150 / w), g = 90, b = uint32_t(200 - y);
            } else {  // page with text-like rows
                r = g = b = 250;
                // Text rows take 16 of every 28 rows. x / 7 groups columns into 7-pixel blocks, of
                // which about four in five are inked. Within an inked block about three pixels in
                // four get a grey of 20 to 59.
                if ((y % 28) < 16 && (mix(uint32_t(x / 7) * 7919u + uint32_t(y / 28) * 104729u) % 5) != 0 &&
                    (mix(uint32_t(x) * 31u + uint32_t(y) * 17u) & 3) != 0)
                    r = g = b = 20 + mix(uint32_t(x + y)) % 40;
            }
            // Packed as 0xRRGGBB.
            XPutPixel(img, x, y, (r << 16) | (g << 8) | b);
        }
    GC gc = XCreateGC(dpy, pix, 0, nullptr);
    XPutImage(dpy, pix, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XSetWindowBackgroundPixmap(dpy, root, pix);
    // Repaints the root with the new background at once.
    XClearWindow(dpy, root);
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    // Flushes and waits until the server has handled every request before the connection closes.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--paint") return paint_root();
    // Only checks that a display is reachable. Without one the run exits 0, so it counts as
    // skipped rather than failed.
    if (!XOpenDisplay(nullptr)) {
        std::printf("bench_capture: no X display, skipped\n");
        return 0;
    }
    auto list = quilmark::capture::list_displays();
    if (!list.ok() || list->empty()) {
        std::printf("bench_capture: no display listed\n");
        return 1;
    }
    // Picks the largest area, multiplied in 64 bits so no width × height overflows. On a tie,
    // max_element keeps the first.
    auto mon = *std::max_element(list->begin(), list->end(), [](const auto& a, const auto& b) {
        return uint64_t(a.width) * a.height < uint64_t(b.width) * b.height;
    });
    const quilmark::Rect rect{mon.x, mon.y, mon.width, mon.height};
    std::printf("display %ux%u at %d,%d (%zu displays listed)\n", mon.width, mon.height, mon.x, mon.y, list->size());

    // Sized to the chosen display and copied at its corner, so both paths read the same rectangle.
    RawShm raw(int(mon.width), int(mon.height));
    if (!raw.ok()) {
        std::printf("bench_capture: no shared memory on this server\n");
        return 1;
    }
    const int rounds = 25;
    std::vector<double> raw_ms, capture_ms, capture_cpu_ms;
    // Three untimed rounds of each path, so the timed rounds start after both have already run
    // once.
    for (int i = 0; i < 3; ++i) {  // warm both paths
        raw.copy(mon.x, mon.y);
        (void)quilmark::capture::capture_region_rgba(rect);
    }
    // Raw and capture alternate within each round, so changes in machine load fall on both alike.
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        raw.copy(mon.x, mon.y);
        raw_ms.push_back(ms_since(t0));
        // CPU time covers only the capture call. It can exceed the wall time when the capture uses
        // several threads.
        const double c0 = cpu_ms();
        t0 = Clock::now();
        auto image = quilmark::capture::capture_region_rgba(rect);
        capture_ms.push_back(ms_since(t0));
        capture_cpu_ms.push_back(cpu_ms() - c0);
        if (!image.ok()) {
            std::printf("capture failed: %s\n", image.error().display().c_str());
            return 1;
        }
    }
    const double r = median(raw_ms), c = median(capture_ms);
    std::printf("raw XShmGetImage copy:          %8.2f ms (median of %d; min %.2f)\n", r, rounds, minimum(raw_ms));
    std::printf("capture::capture_region_rgba:   %8.2f ms (median of %d; min %.2f; CPU time of all threads %.2f ms)\n",
                c, rounds, minimum(capture_ms), median(capture_cpu_ms));
    // For example, raw 10 ms and capture 14 ms give a ratio of 1.4, which is "met".
    std::printf("ratio capture / raw copy:       %8.2f   (goal <= 1.5) %s; of the minimums %.2f\n", c / r,
                c / r <= 1.5 ? "met" : "MISSED", minimum(capture_ms) / minimum(raw_ms));

#ifdef QM_BENCH_WITH_PNG
    std::vector<double> png_ms;
    size_t png_bytes = 0;
    // Each of the 7 rounds times capture and encode together. The median is the 4th smallest.
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        auto image = quilmark::capture::capture_region_rgba(rect);
        if (!image.ok()) return 1;
        auto png = quilmark::encode::png::encode_png(*image, true);
        png_ms.push_back(ms_since(t0));
        if (!png.ok()) {
            std::printf("png failed: %s\n", png.error().display().c_str());
            return 1;
        }
        // Keeps only the last round's PNG size for the printout.
        png_bytes = png->size();
    }
    std::printf("capture + fast PNG:             %8.2f ms (median of 7, %zu bytes)\n", median(png_ms), png_bytes);
#endif
    return 0;
}

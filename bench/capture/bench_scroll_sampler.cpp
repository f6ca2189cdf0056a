// The scroll sampler with the stitcher on a synthetic 1920×1080 scroll whose
// content moves a steady number of rows for every frame, 60 frames a second:
//  - frames processed per second by the sampler's loop run at a 60/s period,
//    and the share of frames whose seam was found (a frame whose seam is not
//    found is lost to the long image); the per-frame stitch time is printed
//    beside one copy of a frame (the least any stitcher does: keep it);
//  - the peak memory of a session that reaches the length limit, beside the
//    long image's own size, as a ratio (measured in a fresh process).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "scroll_capture/sampler.hpp"
#include "scroll_capture/stitch.hpp"

namespace {

using namespace quilmark::scroll_capture;
using quilmark::RgbaImage;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kW = 1920, kH = 1080;

// A text-like page made row by row: mostly light, dark strokes on most rows,
// a header that stays put over the first 160 rows. Rows are made as the
// screen scrolls onto them, so no page is held in memory.
class Screen {
public:
    explicit Screen(uint32_t step) : step_(step), frame_(kW, kH) {
        for (uint32_t y = 0; y < kH; ++y) draw_row(y, y);
    }
    // The next frame: the content moved `step` rows up.
    RgbaImage next() {
        const size_t stride = size_t(kW) * 4;
        std::memmove(frame_.row(kHeader), frame_.row(kHeader + step_), size_t(kH - kHeader - step_) * stride);
        top_ += step_;
        for (uint32_t y = kH - step_; y < kH; ++y) draw_row(y, top_ + y);
        return copy();
    }
    RgbaImage current() const { return copy(); }

private:
    static constexpr uint32_t kHeader = 160;
    // The frame as a capture hands it over: a fresh buffer filled by one
    // memcpy (a copy through the pixel allocator would go byte by byte).
    RgbaImage copy() const {
        quilmark::PixelBytes px;
        px.resize(frame_.pixels.size());
        std::memcpy(px.data(), frame_.pixels.data(), px.size());
        return RgbaImage(kW, kH, std::move(px));
    }
    static uint32_t mix(uint32_t a) {
        a ^= a >> 16;
        a *= 0x7feb352d;
        a ^= a >> 15;
        a *= 0x846ca68b;
        a ^= a >> 16;
        return a;
    }
    void draw_row(uint32_t y, uint32_t page_row) {
        uint8_t* p = frame_.row(y);
        const bool header = y < kHeader;
        for (uint32_t x = 0; x < kW; ++x, p += 4) {
            const uint32_t h = mix((x / 5) * 7919u + (header ? y : page_row) * 104729u);
            const bool ink = header || ((page_row % 24) < 16 && (h & 3) == 0) || x < 24;
            p[0] = ink ? uint8_t(h >> 8) / 3 : 248;
            p[1] = ink ? uint8_t(h >> 16) / 3 : 248;
            p[2] = ink ? uint8_t(h >> 24) / 3 : 250;
            p[3] = 255;
        }
    }
    uint32_t step_;
    uint32_t top_ = 0;
    RgbaImage frame_;
};

// Processor time of the whole process (every thread) so far, in seconds.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// kB of a "VmXXX:" line of /proc/self/status.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

struct SamplerRun {
    double fps = 0;
    double median_interval_ms = 0;  // between grabs: robust to a busy machine's stalls
    size_t frames = 0, lost = 0;
    uint32_t height = 0;
};

// The sampler's own loop at `period`, for `frames` frames after the first.
SamplerRun run_sampler(uint32_t step, size_t frames, std::chrono::milliseconds period) {
    Screen screen(step);
    SamplerShared shared;
    SamplerRun r;
    size_t grabbed = 0;
    Clock::time_point start;
    std::vector<Clock::time_point> times;
    times.reserve(frames + 2);
    GrabFrame grab = [&]() -> quilmark::Result<RgbaImage> {
        times.push_back(Clock::now());
        // The status tells how the last stitched frame went: the one before
        // this, or the one before that while it is still being stitched (the
        // sampler grabs the next frame during the stitch of the last).
        if (grabbed > 1 && shared.status() == std::optional<std::string>(kTooFast)) ++r.lost;
        if (grabbed == 1) start = Clock::now();
        if (grabbed == frames) shared.stop.store(true, std::memory_order_release);
        ++grabbed;
        return grabbed == 1 ? screen.current() : screen.next();
    };
    auto image = stitch::run_sampler(shared, grab, period);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.frames = frames;
    r.fps = double(frames) / seconds;
    r.height = image ? image->height : 0;
    std::vector<double> intervals;
    for (size_t i = 2; i < times.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    std::nth_element(intervals.begin(), intervals.begin() + ptrdiff_t(intervals.size() / 2), intervals.end());
    r.median_interval_ms = intervals.empty() ? 0 : intervals[intervals.size() / 2];
    return r;
}

// Stitch time per frame and outcomes, beside one copy of a frame (the least
// any stitcher does: keep the frame).
void stitch_alone(uint32_t step, size_t frames) {
    Screen screen(step);
    std::vector<RgbaImage> queue;
    queue.push_back(screen.current());
    for (size_t i = 0; i < frames; ++i) queue.push_back(screen.next());
    double copying = 0;
    RgbaImage kept(kW, kH);
    for (size_t i = 1; i < queue.size(); ++i) {
        const auto t0 = Clock::now();
        std::memcpy(kept.pixels.data(), queue[i].pixels.data(), queue[i].pixels.size());
        copying += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    stitch::StitchState s = stitch::start_state(std::move(queue[0]));
    double seconds = 0;
    size_t found = 0;
    const double cpu0 = cpu_seconds();
    for (size_t i = 1; i < queue.size(); ++i) {
        const auto t0 = Clock::now();
        const auto o = stitch::stitch_frame(s, std::move(queue[i]));
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        found += o == stitch::StitchOutcome::Extended;
    }
    const double cpu = (cpu_seconds() - cpu0) / double(frames) * 1000;
    const double per_frame = seconds / double(frames) * 1000, per_copy = copying / double(frames) * 1000;
    std::printf("stitch_frame alone:   %6.2f ms a frame (%.0f frames/s; processor time %.2f ms a frame, all threads),"
                " seams found %zu of %zu; one copy of a frame: %.2f ms; ratio %.1f\n",
                per_frame, 1000 / per_frame, cpu, found, frames, per_copy, per_frame / per_copy);
}

// A session up to the length limit; prints peak memory beside the image size.
int limit_session(uint32_t step) {
    const long before = status_kb("VmRSS:");
    Screen screen(step);
    SamplerShared shared;
    size_t grabbed = 0;
    GrabFrame grab = [&]() -> quilmark::Result<RgbaImage> {
        ++grabbed;
        return grabbed == 1 ? screen.current() : screen.next();
    };
    // The sampler leaves its loop on its own when the image is full.
    auto image = stitch::run_sampler(shared, grab, std::chrono::milliseconds(0));
    const long peak = status_kb("VmHWM:");
    if (!image) {
        std::printf("limit session failed: %s\n", image.error().display().c_str());
        return 1;
    }
    const double image_mib = double(image->pixels.size()) / 1048576.0;
    const double peak_mib = double(peak - before) / 1024.0;
    const bool full = shared.status() == std::optional<std::string>(kLengthLimit);
    std::printf("session up to the length limit (%s after %zu frames): long image %ux%u = %.1f MiB, "
                "peak memory %.1f MiB; ratio %.2f (goal <= 2) %s\n",
                full ? "limit reached" : "limit NOT reached", grabbed, image->width, image->height, image_mib,
                peak_mib, peak_mib / image_mib, peak_mib / image_mib <= 2.0 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--limit") return limit_session(400);
    // A steady wheel: 37 rows of new content in every frame, 60 frames a second.
    const uint32_t step = 37;
    const size_t frames = 180;
    stitch_alone(step, 60);
    const auto period = std::chrono::milliseconds(1000 / 60);
    const SamplerRun r = run_sampler(step, frames, period);
    // The loop's frames and the last one taken after the stop.
    const uint32_t expected = kH + uint32_t(frames + 1) * step;
    std::printf("sampler at a 60/s period: %6.1f frames/s (goal >= 60) %s; seams found %zu of %zu (%.1f %%), "
                "lost %zu; long image %u rows of %u expected\n",
                r.fps, r.fps >= 60 ? "met" : "MISSED", r.frames - r.lost, r.frames,
                100.0 * double(r.frames - r.lost) / double(r.frames), r.lost, r.height, expected);
    std::printf("sampler frame interval: median %.2f ms beside its period of %lld ms; ratio %.2f\n",
                r.median_interval_ms, static_cast<long long>(period.count()),
                r.median_interval_ms / double(period.count()));
    std::fflush(stdout);

    // Memory in a fresh process of its own, so that nothing above counts.
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "--limit", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

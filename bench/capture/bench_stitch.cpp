// Frames per second of the stitcher on a synthetic 1920×1080 scroll: a page of
// detailed rows behind a fixed sidebar, scrolled a few dozen rows per frame;
// also frames that did not move, and frames with per-frame noise (which the
// row hashes cannot match, so the brightness fallback decides).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scroll_capture/stitch.hpp"

namespace {

using namespace quilmark::scroll_capture::stitch;
using quilmark::RgbaImage;
using Clock = std::chrono::steady_clock;

// The leftmost 240 columns of each frame come from the page's top rows, so they stay put while the
// rest scrolls.
constexpr uint32_t kW = 1920, kH = 1080, kSidebar = 240;

uint32_t mix(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    a ^= a >> 16;
    return a;
}

struct Page {
    uint32_t rows;
    std::vector<uint8_t> px;
    // The whole page is built up front: kW * n * 4 bytes. The main run's 1080 + 40 * 37 + 1 = 2561
    // rows take about 19.7 MB.
    explicit Page(uint32_t n) : rows(n), px(size_t(kW) * n * 4) {
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint32_t h = mix((x / 5) * 7919u + y * 104729u);
                uint8_t* p = px.data() + (size_t(y) * kW + x) * 4;
                // Text-like rows: mostly white, dark strokes on some rows.
                bool ink = (y % 24) < 14 && (h & 3) == 0;
                // Ink falls on 14 of every 24 rows, on about a quarter of the 5-pixel column
                // groups. Dividing by 4 keeps ink at 0..63 against a background of 250.
                p[0] = ink ? uint8_t(h >> 8) / 4 : 250;
                p[1] = ink ? uint8_t(h >> 16) / 4 : 250;
                p[2] = ink ? uint8_t(h >> 24) / 4 : 250;
                p[3] = 255;
            }
    }
    // Needs top + kH <= rows. The last moving frame has top = 40 * 37 = 1480, and 1480 + 1080 =
    // 2560 fits within 2561.
    RgbaImage frame(uint32_t top, uint32_t noise) const {
        RgbaImage f(kW, kH);
        for (uint32_t y = 0; y < kH; ++y) {
            std::memcpy(f.row(y), px.data() + size_t(top + y) * kW * 4, size_t(kW) * 4);
            // Overwrites the first 240 pixels with page row y whatever `top` is, which holds the
            // sidebar fixed.
            std::memcpy(f.row(y), px.data() + size_t(y) * kW * 4, size_t(kSidebar) * 4);  // fixed sidebar
        }
        if (noise)
            for (size_t i = 0; i < f.pixels.size(); i += 4)
                for (int c = 0; c < 3; ++c) f.pixels[i + c] = uint8_t(std::min(255u, f.pixels[i + c] + mix(noise + uint32_t(i)) % 3));
        return f;
    }
};

struct Run {
    double fps;
    size_t extended, total;
};

Run run(const Page& page, uint32_t step, uint32_t frames, bool noise) {
    std::vector<RgbaImage> queue;
    // All frames are made before any timing, so only stitch_frame is measured. The noisy seed is i
    // + 1, which is never 0, so every noisy frame gets noise.
    for (uint32_t i = 0; i <= frames; ++i) queue.push_back(page.frame(i * step, noise ? i + 1 : 0));
    // The first frame becomes the starting state. Every later frame is moved into stitch_frame in
    // order.
    StitchState s = start_state(std::move(queue[0]));
    double seconds = 0;
    size_t extended = 0;
    for (uint32_t i = 1; i <= frames; ++i) {
        auto t0 = Clock::now();
        StitchOutcome o = stitch_frame(s, std::move(queue[i]));
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (o == StitchOutcome::Extended) ++extended;
    }
    // Frames divided by summed stitch time. For example, 40 frames in 0.5 s give 80 frames/s.
    return {frames / seconds, extended, frames};
}

}  // namespace

int main() {
    const uint32_t frames = 40, step = 37;
    Page page(kH + frames * step + 1);
    Run moving = run(page, step, frames, false);
    // With step 0 every frame equals the first, so none moved.
    Run still = run(page, 0, frames, false);
    // Only 12 frames, from the same page. Their tops reach 12 * 37 = 444, well within its rows.
    Run noisy = run(page, step, 12, true);
    std::printf("stitcher, %ux%u frames, scrolling %u rows a frame: %7.1f frames/s (%zu of %zu extended; goal >= 60) %s\n",
                kW, kH, step, moving.fps, moving.extended, moving.total, moving.fps >= 60 ? "met" : "MISSED");
    std::printf("stitcher, frames that did not move:                %7.1f frames/s\n", still.fps);
    std::printf("stitcher, noisy frames (brightness fallback):      %7.1f frames/s (%zu of %zu extended)\n", noisy.fps,
                noisy.extended, noisy.total);
    return 0;
}

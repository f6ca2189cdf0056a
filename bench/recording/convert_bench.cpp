// BGRA to YUV 4:2:0 for the recorder, on a 3840x2160 screen-like picture:
// the bridge's own conversion (one thread, and in four bands as it records)
// beside libswscale's sws_scale as the bridge used it before.
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "band_pool.hpp"
#include "bgra_to_i420.hpp"

using namespace quilmark::recording_bridge;

namespace {

// Width and height of the test frame; both are multiples of 16, so the blocks below tile it
// exactly and each chroma plane is a quarter of the luma plane.
constexpr int kW = 3840, kH = 2160;

// Runs the work nine times and keeps the fastest, so one slow round from scheduling or a cold
// cache does not set the figure.
double best_ms(const std::function<void()>& run) {
    double best = 1e18;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    // 16x16 blocks of random colours, like a page of small items.
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    // A fixed seed gives the same picture on every run, so figures compare across runs.
    std::mt19937 rng(3);
    std::vector<uint32_t> colours(kW / 16);
    for (int y = 0; y < kH; ++y) {
        // New colours every 16 rows, one per 16 columns (240 per band of rows), which makes the
        // 16x16 blocks.
        if (y % 16 == 0)
            for (auto& c : colours) c = uint32_t(rng());
        auto* row = reinterpret_cast<uint32_t*>(bgra.data() + size_t(y) * kW * 4);
        for (int x = 0; x < kW; ++x) row[x] = colours[size_t(x / 16)];
    }
    // U and V are each a quarter of Y: 3840 x 2160 / 4 = 2,073,600 bytes.
    std::vector<uint8_t> y(size_t(kW) * kH), u(size_t(kW) * kH / 4), v(size_t(kW) * kH / 4);
    const I420Planes planes{y.data(), u.data(), v.data(), kW, kW / 2, kW / 2};

    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGR0, kW, kH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* src[1] = {bgra.data()};
    const int src_stride[1] = {kW * 4};
    uint8_t* dst[3] = {y.data(), u.data(), v.data()};
    const int dst_stride[3] = {kW, kW / 2, kW / 2};
    // libswscale writes into the same planes that the bridge's conversion overwrites later; only
    // the times are kept.
    const double reference = best_ms([&] { sws_scale(sws, src, src_stride, 0, kH, dst, dst_stride); });
    sws_freeContext(sws);

    const double one = best_ms([&] { bgra_to_i420_rows(bgra.data(), size_t(kW) * 4, kW, 0, kH / 2, planes); });
    BandPool pool(3, "bench-convert");
    const double banded = best_ms([&] {
        // The row range 0..kH/2 split in four: b = 0..3 gives 0-270, 270-540, 540-810 and
        // 810-1080, the same bounds as the single-thread call.
        pool.run(4, [&](int b) {
            bgra_to_i420_rows(bgra.data(), size_t(kW) * 4, kW, kH / 2 * b / 4, kH / 2 * (b + 1) / 4, planes);
        });
    });
    // A ratio below 1 means the bridge's conversion beat libswscale.
    std::printf("BGRA to YUV 4:2:0, %dx%d: libswscale %.2f ms | ours one thread %.2f ms (ratio %.2fx), "
                "four bands %.2f ms (ratio %.2fx)\n",
                kW, kH, reference, one, one / reference, banded, banded / reference);
    return 0;
}

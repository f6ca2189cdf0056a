// PNG presets against libpng on one core, on a screenshot-like 3840x2160.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "encode/png.hpp"
#include "screenshot.hpp"

namespace {
template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
}  // namespace

int main() {
    const auto img = bench_support::screenshot();
    std::printf("PNG encode, %ux%u screenshot-like image (best of runs)\n", img.width, img.height);
    std::printf("%-8s %12s %12s %14s %14s %8s %8s %s\n", "preset", "ours ms", "libpng ms", "ours bytes", "libpng bytes",
                "time x", "size x", "goal");
    for (auto [fast, level, goal] : {std::tuple{true, 1, 40.0}, std::tuple{false, 6, 150.0}}) {
        size_t ours_size = 0, ref_size = 0;
        double ours = best_ms(7, [&] { ours_size = quilmark::encode::png::encode_png(img, fast)->size(); });
        double ref = best_ms(2, [&] { ref_size = quilmark::encode::png::encode_png_libpng(img, level)->size(); });
        std::printf("%-8s %12.1f %12.1f %14zu %14zu %8.3f %8.3f %s\n", fast ? "fast" : "level6", ours, ref, ours_size,
                    ref_size, ours / ref, double(ours_size) / double(ref_size),
                    (ours <= goal && double(ours_size) <= 1.3 * double(ref_size)) ? "met" : "MISSED");
    }
    return 0;
}

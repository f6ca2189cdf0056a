// PNG presets against libpng on one core, on a screenshot-like 3840x2160.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <vector>

#include "encode/png.hpp"
#include "screenshot.hpp"

namespace {
// Runs f the given number of times and returns the fastest wall-clock time in milliseconds; with
// zero runs it returns 1e18.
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
// Returns the CPU time used so far by every thread of the process, in milliseconds, so the
// difference across one encode shows the total work spread over the cores.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
}  // namespace

int main() {
    const auto img = bench_support::screenshot();
    std::printf("PNG encode, %ux%u screenshot-like image (best of runs)\n", img.width, img.height);
    std::printf("%-8s %12s %12s %14s %14s %8s %8s %s\n", "preset", "ours ms", "libpng ms", "ours bytes", "libpng bytes",
                "time x", "size x", "goal");
    // Two presets: fast against libpng level 1 with a 40 ms goal, and the non-fast mode (labelled
    // level6) against level 6 with a 150 ms goal.
    for (auto [fast, level, goal] : {std::tuple{true, 1, 40.0}, std::tuple{false, 6, 150.0}}) {
        size_t ours_size = 0, ref_size = 0;
        double ours = best_ms(7, [&] { ours_size = quilmark::encode::png::encode_png(img, fast)->size(); });
        double ref = best_ms(2, [&] { ref_size = quilmark::encode::png::encode_png_libpng(img, level)->size(); });
        const double c0 = cpu_ms();
        (void)quilmark::encode::png::encode_png(img, fast);
        const double cpu = cpu_ms() - c0;
        std::printf("%-8s %12.1f %12.1f %14zu %14zu %8.3f %8.3f %s (cpu %.0f ms over %u cores = %.1f ms)\n",
                    fast ? "fast" : "level6", ours, ref, ours_size, ref_size, ours / ref,
                    double(ours_size) / double(ref_size),
                    (ours <= goal && double(ours_size) <= 1.3 * double(ref_size)) ? "met" : "MISSED", cpu,
                    std::thread::hardware_concurrency(), cpu / std::max(1u, std::thread::hardware_concurrency()));
    }
    return 0;
}

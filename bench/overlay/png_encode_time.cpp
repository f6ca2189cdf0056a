// Times the program's own PNG encoder on a picture, as the clipboard copy
// uses it: part of the floor that the selection-to-clipboard figure is
// compared with.
//
// Usage: png_encode_time ROUNDS FILE.png
// Prints "<median ms> <round ms>..." after one warm-up round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "encode/png.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_encode_time ROUNDS FILE.png\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto image = quilmark::encode::png::decode_png(bytes);
    if (!image) {
        std::fprintf(stderr, "png_encode_time: %s\n", image.error().display().c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i <= rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const quilmark::RgbaImage region = *image;
        const auto start = std::chrono::steady_clock::now();
        auto png = quilmark::encode::png::encode_png(region, true);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!png) return 1;
        if (i > 0) times.push_back(ms);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("%.1f", median);
    for (double t : times) std::printf(" %.1f", t);
    std::printf("\n");
    return 0;
}

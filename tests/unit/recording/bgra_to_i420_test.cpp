// The recording bridge's BGRA to YUV 4:2:0 conversion: the fast path equals
// the one-pixel-at-a-time reference on every size and band split, and both
// give the colours libswscale gave before.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <vector>

#include "bgra_to_i420.hpp"

namespace quilmark::recording_bridge {
namespace {

// stride is the byte distance between rows; with padding it is larger than width * 4, and the
// padding bytes are never pixels.
struct Picture {
    int width, height;
    size_t stride;
    std::vector<uint8_t> bgra;
};

// rows holds the picture height, which planes() needs to recover the width from the size of the
// luma plane.
struct Yuv {
    std::vector<uint8_t> y, u, v;
    // For a 6 by 4 picture, y holds 24 bytes and rows is 4, so w is 6 and both chroma strides are
    // 3.
    I420Planes planes() {
        const int w = int(y.size() / size_t(rows));
        return {y.data(), u.data(), v.data(), w, w / 2, w / 2};
    }
    int rows;
};

// Every plane starts at 7, so a row that no call ever wrote stays at 7 and shows up as a mismatch
// in the band comparison.
Yuv blank(int w, int h) { return {std::vector<uint8_t>(size_t(w) * size_t(h), 7), std::vector<uint8_t>(size_t(w * h / 4), 7), std::vector<uint8_t>(size_t(w * h / 4), 7), h}; }

// Random bytes fill the alpha channel and the padding too, so the conversion must ignore both; a
// fixed seed keeps each case the same on every run.
Picture noise(int w, int h, size_t padding, unsigned seed) {
    Picture p{w, h, size_t(w) * 4 + padding, {}};
    p.bgra.resize(p.stride * size_t(h));
    std::mt19937 rng(seed);
    for (auto& b : p.bgra) b = uint8_t(rng());
    return p;
}

// A solid colour with opaque alpha and no row padding.
Picture filled(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    Picture p{w, h, size_t(w) * 4, std::vector<uint8_t>(size_t(w) * 4 * size_t(h))};
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        p.bgra[i] = b;
        p.bgra[i + 1] = g;
        p.bgra[i + 2] = r;
        p.bgra[i + 3] = 0xff;
    }
    return p;
}

// Converts the whole picture in one libswscale call, from BGR0 to YUV420P at the same size with
// bilinear filtering. The destination strides match the Yuv layout: w for luma and w/2 for chroma.
Yuv with_swscale(const Picture& p) {
    Yuv out = blank(p.width, p.height);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_BGR0, p.width, p.height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {p.bgra.data()};
    const int src_stride[1] = {int(p.stride)};
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dst_stride[3] = {p.width, p.width / 2, p.width / 2};
    sws_scale(sws, src, src_stride, 0, p.height, dst, dst_stride);
    sws_freeContext(sws);
    return out;
}

// Returns the largest absolute byte difference; b must hold at least as many bytes as a.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// The last two arguments run from 0 to h/2, so they count row pairs: one chroma row and the two
// luma rows above it.
TEST(BgraToI420, FastPathEqualsReferenceOnEverySizeAndBandSplit) {
    struct Case {
        int w, h;
        size_t padding;
    };
    // The widths include some that are not multiples of 8 or 16, and some strides carry padding,
    // up to 64 bytes in the 30-wide case.
    const Case cases[] = {{2, 2, 0}, {6, 4, 8}, {8, 2, 0}, {14, 6, 4}, {16, 16, 0}, {30, 10, 64}, {1922, 8, 12}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const Picture p = noise(c.w, c.h, c.padding, seed++);
        Yuv fast = blank(c.w, c.h), reference = blank(c.w, c.h), banded = blank(c.w, c.h);
        bgra_to_i420_rows(p.bgra.data(), p.stride, c.w, 0, c.h / 2, fast.planes());
        bgra_to_i420_rows_reference(p.bgra.data(), p.stride, c.w, 0, c.h / 2, reference.planes());
        // Bands in any order, as threads would finish them.
        const int half = c.h / 4;
        bgra_to_i420_rows(p.bgra.data(), p.stride, c.w, half, c.h / 2, banded.planes());
        bgra_to_i420_rows(p.bgra.data(), p.stride, c.w, 0, half, banded.planes());
        EXPECT_EQ(fast.y, reference.y) << c.w << "x" << c.h;
        EXPECT_EQ(fast.u, reference.u) << c.w << "x" << c.h;
        EXPECT_EQ(fast.v, reference.v) << c.w << "x" << c.h;
        EXPECT_EQ(banded.y, fast.y) << c.w << "x" << c.h;
        EXPECT_EQ(banded.u, fast.u) << c.w << "x" << c.h;
        EXPECT_EQ(banded.v, fast.v) << c.w << "x" << c.h;
    }
}

TEST(BgraToI420, ColoursAsLibswscaleGaveThem) {
    // Flat colours: every plane within one step of libswscale's.
    struct Colour {
        uint8_t b, g, r;
    };
    const Colour colours[] = {{0, 0, 0},     {255, 255, 255}, {0, 0, 255},  {0, 255, 0},
                              {255, 0, 0},   {128, 128, 128}, {20, 200, 90}, {250, 3, 177}};
    for (const Colour& c : colours) {
        const Picture p = filled(32, 8, c.b, c.g, c.r);
        Yuv ours = blank(32, 8);
        // Row pairs 0 to 4 cover all 8 rows of the picture.
        bgra_to_i420_rows(p.bgra.data(), p.stride, 32, 0, 4, ours.planes());
        const Yuv theirs = with_swscale(p);
        EXPECT_LE(max_difference(ours.y, theirs.y), 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_LE(max_difference(ours.u, theirs.u), 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_LE(max_difference(ours.v, theirs.v), 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // Luma of noise, pixel by pixel.
    const Picture p = noise(64, 16, 0, 99);
    Yuv ours = blank(64, 16);
    bgra_to_i420_rows(p.bgra.data(), p.stride, 64, 0, 8, ours.planes());
    EXPECT_LE(max_difference(ours.y, with_swscale(p).y), 1);
}

}  // namespace
}  // namespace quilmark::recording_bridge

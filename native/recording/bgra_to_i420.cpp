/*
 * Converts pairs of BGRA rows into I420 luma and chroma rows with integer BT.601 arithmetic.
 * convert() walks the row pairs of a band. On x86-64 each pair goes through the AVX2 loop when the
 * CPU has it, then the SSE2 loop, and pair_scalar finishes the remaining pixels. The reference
 * entry point compiles the same walk with only the scalar step. The vector steps widen each
 * channel to 16-bit lanes and do the same multiplies, shifts and rounded 2x2 means.
 */
#include "bgra_to_i420.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quilmark::recording_bridge {
namespace {

// The weights are scaled by 256, and adding 128 rounds the shift: white gives (220*255+128)>>8 =
// 219, plus 16 = 235, and black gives 16.
inline uint8_t luma(int b, int g, int r) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The weights of each chroma formula sum to zero, so any gray gives (128>>8)+128 = 128, and
// colored pixels can give negative sums before the offset.
inline uint8_t chroma_u(int b, int g, int r) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
inline uint8_t chroma_v(int b, int g, int r) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// Pixels [from, width) of one row pair, one 2x2 block at a time.
void pair_scalar(const uint8_t* top, const uint8_t* bottom, int from, int width, uint8_t* y0, uint8_t* y1,
                 uint8_t* u, uint8_t* v) {
    // Width must be even: each step writes two luma bytes on each row and one U and one V byte for
    // the 2x2 block at x and x+1.
    for (int x = from; x < width; x += 2) {
        const uint8_t* a = top + size_t(x) * 4;
        const uint8_t* c = bottom + size_t(x) * 4;
        y0[x] = luma(a[0], a[1], a[2]);
        y0[x + 1] = luma(a[4], a[5], a[6]);
        y1[x] = luma(c[0], c[1], c[2]);
        y1[x + 1] = luma(c[4], c[5], c[6]);
        // Adding 2 before the shift rounds the four-pixel mean to nearest: 10+11+11+11 = 43, plus
        // 2 = 45, and 45>>2 = 11.
        const int b = (a[0] + a[4] + c[0] + c[4] + 2) >> 2;
        const int g = (a[1] + a[5] + c[1] + c[5] + 2) >> 2;
        const int r = (a[2] + a[6] + c[2] + c[6] + 2) >> 2;
        u[x / 2] = chroma_u(b, g, r);
        v[x / 2] = chroma_v(b, g, r);
    }
}

#if defined(__x86_64__)
// Eight pixels of one row as three vectors of 16-bit channel values.
inline void channels(const uint8_t* px, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    const __m128i m = _mm_set1_epi32(0xff);
    // Masking each 32-bit pixel keeps one byte, and byte 0 is blue. Values up to 255 pass the
    // signed saturating pack unchanged, so lanes hold pixels 0-3 from p0 and 4-7 from p1.
    b = _mm_packs_epi32(_mm_and_si128(p0, m), _mm_and_si128(p1, m));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), m), _mm_and_si128(_mm_srli_epi32(p1, 8), m));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), m), _mm_and_si128(_mm_srli_epi32(p1, 16), m));
}

// (66r + 129g + 25b + 128) >> 8, + 16; the sum stays below 65536, so it is
// exact in unsigned 16-bit lanes.
inline __m128i luma8(__m128i b, __m128i g, __m128i r) {
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129)));
    y = _mm_add_epi16(y, _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(25)), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srli_epi16(y, 8), _mm_set1_epi16(16));
}

// The rounded mean of each 2x2 block: four values, each twice (U and V lanes).
inline __m128i block_mean(__m128i top, __m128i bottom) {
    // madd with ones adds each horizontal neighbour pair of the column sums, so each 32-bit lane
    // holds one 2x2 block's total. Packing s with itself copies the four means into both halves.
    __m128i s = _mm_madd_epi16(_mm_add_epi16(top, bottom), _mm_set1_epi16(1));
    s = _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(2)), 2);
    return _mm_packs_epi32(s, s);
}

// Handles whole 8-pixel steps starting at `from` and returns the first column left undone, for
// pair_scalar to finish.
int pair_sse2(const uint8_t* top, const uint8_t* bottom, int from, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
              uint8_t* v) {
    // Lanes 0-3 give U, lanes 4-7 give V.
    const __m128i cb = _mm_setr_epi16(112, 112, 112, 112, -18, -18, -18, -18);
    const __m128i cg = _mm_setr_epi16(-74, -74, -74, -74, -94, -94, -94, -94);
    const __m128i cr = _mm_setr_epi16(-38, -38, -38, -38, 112, 112, 112, 112);
    int x = from;
    for (; x + 8 <= width; x += 8) {
        __m128i b0, g0, r0, b1, g1, r1;
        channels(top + size_t(x) * 4, b0, g0, r0);
        channels(bottom + size_t(x) * 4, b1, g1, r1);
        // Unsigned saturation packs both rows' luma to bytes: the low eight bytes belong to the
        // top row, the high eight to the bottom row.
        const __m128i ys = _mm_packus_epi16(luma8(b0, g0, r0), luma8(b1, g1, r1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), ys);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), _mm_srli_si128(ys, 8));
        const __m128i b = block_mean(b0, b1), g = block_mean(g0, g1), r = block_mean(r0, r1);
        __m128i uv = _mm_add_epi16(_mm_mullo_epi16(r, cr), _mm_mullo_epi16(g, cg));
        uv = _mm_add_epi16(uv, _mm_add_epi16(_mm_mullo_epi16(b, cb), _mm_set1_epi16(128)));
        // The arithmetic shift keeps negative sums: magnitudes stay below about 28700 (112*255+128
        // = 28688), inside a signed 16-bit lane, and packus then clamps to 0-255.
        uv = _mm_add_epi16(_mm_srai_epi16(uv, 8), _mm_set1_epi16(128));
        uv = _mm_packus_epi16(uv, uv);
        // After the pack, the low four bytes are the four U samples and the next four the V
        // samples.
        const int32_t us = _mm_cvtsi128_si32(uv), vs = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
        std::memcpy(u + x / 2, &us, 4);
        std::memcpy(v + x / 2, &vs, 4);
    }
    return x;
}

// The same sixteen pixels at a time. Packing works within each 128-bit
// half, so the vectors hold pixels 0-3, 8-11 | 4-7, 12-15 and the results
// are put back in order before they are stored.
#define QM_AVX2 __attribute__((target("avx2")))

QM_AVX2 inline void channels16(const uint8_t* px, __m256i& b, __m256i& g, __m256i& r) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32));
    const __m256i m = _mm256_set1_epi32(0xff);
    b = _mm256_packs_epi32(_mm256_and_si256(p0, m), _mm256_and_si256(p1, m));
    g = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 8), m), _mm256_and_si256(_mm256_srli_epi32(p1, 8), m));
    r = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), m),
                           _mm256_and_si256(_mm256_srli_epi32(p1, 16), m));
}

QM_AVX2 inline __m256i luma16(__m256i b, __m256i g, __m256i r) {
    __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(66)),
                                 _mm256_mullo_epi16(g, _mm256_set1_epi16(129)));
    y = _mm256_add_epi16(y, _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(25)), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srli_epi16(y, 8), _mm256_set1_epi16(16));
}

QM_AVX2 inline __m256i block_mean16(__m256i top, __m256i bottom) {
    __m256i s = _mm256_madd_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(1));
    s = _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(2)), 2);
    return _mm256_packs_epi32(s, s);
}

QM_AVX2 int pair_avx2(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                      uint8_t* v) {
    const __m256i cb = _mm256_setr_epi16(112, 112, 112, 112, -18, -18, -18, -18, 112, 112, 112, 112, -18, -18, -18, -18);
    const __m256i cg = _mm256_setr_epi16(-74, -74, -74, -74, -94, -94, -94, -94, -74, -74, -74, -74, -94, -94, -94, -94);
    const __m256i cr = _mm256_setr_epi16(-38, -38, -38, -38, 112, 112, 112, 112, -38, -38, -38, -38, 112, 112, 112, 112);
    // Dwords 0,4,1,5,2,6,3,7 interleave the two 128-bit halves back into pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i b0, g0, r0, b1, g1, r1;
        channels16(top + size_t(x) * 4, b0, g0, r0);
        channels16(bottom + size_t(x) * 4, b1, g1, r1);
        // Dwords: top 0-3, 8-11, bottom 0-3, 8-11 | top 4-7, 12-15, bottom 4-7, 12-15.
        const __m256i ys =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma16(b0, g0, r0), luma16(b1, g1, r1)), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm256_castsi256_si128(ys));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm256_extracti128_si256(ys, 1));
        const __m256i b = block_mean16(b0, b1), g = block_mean16(g0, g1), r = block_mean16(r0, r1);
        __m256i uv = _mm256_add_epi16(_mm256_mullo_epi16(r, cr), _mm256_mullo_epi16(g, cg));
        uv = _mm256_add_epi16(uv, _mm256_add_epi16(_mm256_mullo_epi16(b, cb), _mm256_set1_epi16(128)));
        uv = _mm256_add_epi16(_mm256_srai_epi16(uv, 8), _mm256_set1_epi16(128));
        // Words after the permutation: U of blocks 0-1, 4-5, 2-3, 6-7, then V likewise.
        __m128i both = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), order));
        // Shuffle 0xD8 swaps the middle two words of each half, so U blocks 0-1, 4-5, 2-3, 6-7
        // become 0-1, 2-3, 4-5, 6-7, and the same for V.
        both = _mm_shufflehi_epi16(_mm_shufflelo_epi16(both, 0xD8), 0xD8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(both, 8));
    }
    return x;
}

// Checked once at static initialisation, so each row pair only reads a flag.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// With kFast false, the vector calls are discarded at compile time and every pixel goes through
// pair_scalar.
template <bool kFast>
void convert(const uint8_t* bgra, size_t stride, int width, int first_pair, int end_pair, const I420Planes& out) {
    for (int pair = first_pair; pair < end_pair; ++pair) {
        // Row pair p reads source rows 2p and 2p+1 and writes those two luma rows and chroma row
        // p.
        const uint8_t* top = bgra + size_t(2 * pair) * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* y0 = out.y + size_t(2 * pair) * size_t(out.y_stride);
        uint8_t* y1 = y0 + out.y_stride;
        uint8_t* u = out.u + size_t(pair) * size_t(out.u_stride);
        uint8_t* v = out.v + size_t(pair) * size_t(out.v_stride);
        int x = 0;
#if defined(__x86_64__)
        if constexpr (kFast) {
            // The loops chain through x. At width 1930, AVX2 covers pixels 0-1919, SSE2 covers
            // 1920-1927 and pair_scalar the last two. Without AVX2, SSE2 starts at 0.
            if (kHasAvx2) x = pair_avx2(top, bottom, width, y0, y1, u, v);
            x = pair_sse2(top, bottom, x, width, y0, y1, u, v);
        }
#endif
        pair_scalar(top, bottom, x, width, y0, y1, u, v);
    }
}

}  // namespace

void bgra_to_i420_rows(const uint8_t* bgra, size_t stride, int width, int first_pair, int end_pair,
                       const I420Planes& out) {
    convert<true>(bgra, stride, width, first_pair, end_pair, out);
}

void bgra_to_i420_rows_reference(const uint8_t* bgra, size_t stride, int width, int first_pair, int end_pair,
                                 const I420Planes& out) {
    convert<false>(bgra, stride, width, first_pair, end_pair, out);
}

}  // namespace quilmark::recording_bridge

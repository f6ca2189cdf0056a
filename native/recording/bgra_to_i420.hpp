// BGRA (X11's 32-bit little-endian pixels, the fourth byte ignored) to
// planar YUV 4:2:0 for the encoder: BT.601 limited range, each chroma sample
// the rounded mean of its 2x2 block. Rows are converted in pairs, so work can
// be split into bands of row pairs that run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilmark::recording_bridge {

struct I420Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int y_stride, u_stride, v_stride;
};

// Converts row pairs [first_pair, end_pair) of a width x height picture
// (width and height even). Rows of the source are `stride` bytes apart.
void bgra_to_i420_rows(const uint8_t* bgra, size_t stride, int width, int first_pair, int end_pair,
                       const I420Planes& out);

// The same, one pixel at a time: the reference the fast path must equal.
void bgra_to_i420_rows_reference(const uint8_t* bgra, size_t stride, int width, int first_pair, int end_pair,
                                 const I420Planes& out);

}  // namespace quilmark::recording_bridge

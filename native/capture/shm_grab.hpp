#pragma once
// Reading a rectangle of the screen through the shared segment, in strips requested all at once.
#include <xcb/shm.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bridge_geometry.hpp"
#include "connection.hpp"
#include "pixel_sink.hpp"

namespace quilmark::capture_bridge {

// The requests for the strips of one picture, sent and not yet answered.
struct StripRequests {
    PixelRect src;
    std::vector<unsigned> strips;
    std::vector<xcb_shm_get_image_cookie_t> cookies;
};

// Asks the server for every strip of `src` at once (not flushed); none when
// shared memory cannot be used.
std::optional<StripRequests> request_strips(Connection& c, const PixelRect& src);

// Forgets the answers to requests no longer wanted.
void drop_strips(Connection& c, const StripRequests& r);

// Takes the answers, converting every strip into `out` as it arrives; false
// when any request failed (then nothing is known about `out`).
bool receive_strips(Connection& c, const StripRequests& r, uint8_t* out, const Sink& sink);

// Reads `src` through the shared segment; false when any request failed.
bool read_pixels_shm(Connection& c, const PixelRect& src, uint8_t* out, const Sink& sink);

}  // namespace quilmark::capture_bridge

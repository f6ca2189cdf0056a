// Reading a rectangle of the screen through the shared segment: strips asked all at once, converted as they arrive.
#include "shm_grab.hpp"

#include <tbb/task_group.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bridge_geometry.hpp"
#include "connection.hpp"
#include "pixel_sink.hpp"

namespace quilmark::capture_bridge {

namespace {

// Bytes per shared-memory request. All requests of a picture are sent at once;
// as soon as the server has answered one strip, it is converted while the
// server copies the next. Strips are not much smaller, because every request
// costs the server a little; the last ones are, because what arrives last is
// converted after the server is done.
constexpr size_t kStripBytes = size_t(4) << 20;
// Rows converted at a time by one thread.
constexpr unsigned kPieceRows = 32;

// The rows of each strip, top to bottom: full strips, then a half and a
// quarter of one at the end.
std::vector<unsigned> strip_plan(unsigned height, unsigned strip_rows) {
    std::vector<unsigned> from_bottom;
    unsigned left = height;
    for (unsigned divisor : {4u, 2u}) {
        const unsigned rows = std::min(left, std::max(strip_rows / divisor, 1u));
        if (rows == 0) break;
        from_bottom.push_back(rows);
        left -= rows;
    }
    while (left > 0) {
        const unsigned rows = std::min(left, strip_rows);
        from_bottom.push_back(rows);
        left -= rows;
    }
    return {from_bottom.rbegin(), from_bottom.rend()};
}

// Rows of the picture that have arrived and that are taken by a converter;
// the reading thread and helper tasks take pieces from the top.
struct Pieces {
    std::atomic<unsigned> ready{0};
    std::atomic<unsigned> taken{0};
    const uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    size_t stride = 0;
    unsigned width = 0;
    uint32_t red = 0, green = 0, blue = 0;
    bool msb_first = false;
    const Sink* sink = nullptr;
    std::atomic<bool> refused{false};  // the gate closed: nothing more is written

    // Converts one piece if one has arrived and is not taken; false when none is.
    bool convert_one() {
        if (refused.load(std::memory_order_relaxed)) return false;
        unsigned at = taken.load(std::memory_order_relaxed);
        for (;;) {
            const unsigned r = ready.load(std::memory_order_acquire);
            if (at >= r) return false;
            const unsigned n = std::min(kPieceRows, r - at);
            if (taken.compare_exchange_weak(at, at + n, std::memory_order_relaxed)) {
                const GatedWrite write(sink->gate);
                if (!write.open) {
                    refused.store(true, std::memory_order_relaxed);
                    return false;
                }
                convert_pixels32(from + size_t(at) * stride, to + size_t(at) * stride, size_t(n) * width, red, green,
                                 blue, msb_first);
                sink->written(to + size_t(at) * stride, size_t(n) * width);
                return true;
            }
        }
    }
};

}  // namespace

// Asks the server for every strip of `src` at once (not flushed); none when
// shared memory cannot be used.
std::optional<StripRequests> request_strips(Connection& c, const PixelRect& src) {
    if (!c.shm || !c.direct_format) return std::nullopt;
    const unsigned w = unsigned(src.width), h = unsigned(src.height);
    const size_t stride = size_t(w) * 4;
    if (!ensure_segment(c, stride * h)) return std::nullopt;
    StripRequests r;
    r.src = src;
    r.strips = strip_plan(h, unsigned(std::max<size_t>(kStripBytes / stride, 1)));
    r.cookies.reserve(r.strips.size());
    for (unsigned k = 0, y0 = 0; k < r.strips.size(); y0 += r.strips[k], ++k) {
        // The server writes each strip at its own offset: the segment holds the whole picture.
        r.cookies.push_back(xcb_shm_get_image(c.xcb, xcb_drawable_t(c.root), int16_t(src.x), int16_t(src.y + y0),
                                              uint16_t(w), uint16_t(r.strips[k]), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                              c.shm_seg, uint32_t(size_t(y0) * stride)));
    }
    return r;
}

// Forgets the answers to requests no longer wanted. The server still carries
// them out, before anything asked later.
void drop_strips(Connection& c, const StripRequests& r) {
    for (const auto& cookie : r.cookies) xcb_discard_reply(c.xcb, cookie.sequence);
}

// Takes the answers, converting every strip into `out` as it arrives; false
// when any request failed (then nothing is known about `out`).
bool receive_strips(Connection& c, const StripRequests& r, uint8_t* out, const Sink& sink) {
    xcb_flush(c.xcb);
    const unsigned w = unsigned(r.src.width);
    const size_t stride = size_t(w) * 4;
    Pieces pieces;
    pieces.from = c.shm_addr;
    pieces.to = out;
    pieces.stride = stride;
    pieces.width = w;
    pieces.red = c.red_mask;
    pieces.green = c.green_mask;
    pieces.blue = c.blue_mask;
    pieces.msb_first = c.msb_first;
    pieces.sink = &sink;
    const unsigned helpers_at_most = std::max(std::thread::hardware_concurrency(), 2u) - 1;
    tbb::task_group helpers;
    bool ok = true;
    for (unsigned k = 0, y0 = 0; k < r.strips.size(); y0 += r.strips[k], ++k) {
        if (!ok) {
            xcb_discard_reply(c.xcb, r.cookies[k].sequence);
            continue;
        }
        // While strip k is on its way, this thread converts what has arrived.
        xcb_shm_get_image_reply_t* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        for (;;) {
            if (xcb_poll_for_reply(c.xcb, r.cookies[k].sequence, reinterpret_cast<void**>(&reply), &error)) break;
            if (!pieces.convert_one()) {
                reply = xcb_shm_get_image_reply(c.xcb, r.cookies[k], &error);
                break;
            }
        }
        ok = reply && !error && reply->size == r.strips[k] * stride;
        std::free(reply);
        std::free(error);
        if (!ok) continue;
        pieces.ready.store(y0 + r.strips[k], std::memory_order_release);
        // Other cores help with the new rows.
        const unsigned n = std::min((r.strips[k] + kPieceRows - 1) / kPieceRows, helpers_at_most);
        for (unsigned i = 0; i < n; ++i)
            helpers.run([&pieces] {
                while (pieces.convert_one()) {
                }
            });
    }
    while (pieces.convert_one()) {
    }
    helpers.wait();
    if (xcb_connection_has_error(c.xcb)) close_shm_connection(c);
    return ok && !pieces.refused.load();
}

// Reads `src` through the shared segment; false when any request failed.
bool read_pixels_shm(Connection& c, const PixelRect& src, uint8_t* out, const Sink& sink) {
    const std::optional<StripRequests> r = request_strips(c, src);
    return r && receive_strips(c, *r, out, sink);
}

}  // namespace quilmark::capture_bridge

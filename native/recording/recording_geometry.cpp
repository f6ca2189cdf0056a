/*
 * Arithmetic used by the bridge: the size of the movie, bounded copies of messages, where audio
 * blocks go on a sample timeline, and when each frame is due. An AudioTimeline keeps the next free
 * sample between calls, so each track's blocks must be placed in the order they were heard.
 */
#include "recording_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quilmark::recording_bridge {

int64_t round_half_away(double v) { return int64_t(std::round(v)); }

Size output_size(uint32_t pw, uint32_t ph) {
    // Shrinks only, never enlarges. For example, 5000x3000 gives f = 0.8192, so the sides become
    // 4096 and 2457.6.
    const double f = std::min({4096.0 / double(pw), 4096.0 / double(ph), 1.0});
    auto side = [f](uint32_t p) {
        // Clearing the low bit rounds down to an even number, so 2457.6 rounds to 2458, which
        // stays 2458. A side of 3 becomes 2.
        int64_t v = round_half_away(double(p) * f) & ~int64_t(1);
        return uint32_t(v <= 2 ? 2 : v);
    };
    return Size{side(pw), side(ph)};
}

void write_message(std::string_view text, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::optional<AudioTimeline::Placement> AudioTimeline::place(int64_t heard, int64_t count) {
    if (!next_) {
        if (heard + count <= 0) return std::nullopt;
        const int64_t skip = heard < 0 ? -heard : 0;
        // This comes to heard + count. With heard -100 and count 480, 380 samples are kept at pts
        // 0, and next becomes 380.
        next_ = heard + skip + (count - skip);
        return Placement{heard + skip, skip};
    }
    int64_t start = *next_;
    if (heard - start > tolerance_) start = heard;  // a gap: the source stalled
    int64_t skip = 0;
    // With next 1000, tolerance 100, heard 800 and count 480, the first 200 samples are dropped.
    // The other 280 go at 1000, and next becomes 1280.
    if (start - heard > tolerance_) {
        // Behind the timeline: drop what was already covered.
        skip = std::min(count, start - heard);
        if (skip == count) return std::nullopt;
    }
    next_ = start + (count - skip);
    return Placement{start, skip};
}

std::chrono::steady_clock::time_point next_turn(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration interval) {
    const auto next = due + interval;
    // With a 33 ms interval and due 0, finishing at now 40 gives 33, but finishing at now 100
    // gives 100.
    return now - next > interval ? now : next;
}

}  // namespace quilmark::recording_bridge

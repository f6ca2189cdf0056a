#pragma once
// The bridge's arithmetic, without X11 or FFmpeg: sizes, message buffers and
// the audio timeline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmark::recording_bridge {

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Rounds half away from zero.
int64_t round_half_away(double v);

// The movie size of a region of pw x ph pixels: the longer side at most 4096,
// both sides even and at least 2.
Size output_size(uint32_t pw, uint32_t ph);

// Writes at most capacity - 1 bytes of `text` and a NUL; nothing when capacity is 0.
void write_message(std::string_view text, char* buffer, size_t capacity);

// Where the next block of audio goes on the movie's timeline (in samples),
// from the time its first sample was heard (`heard`, samples since the first
// video frame, negative before it). Blocks follow each other without gaps
// unless the clock says they have drifted by more than `tolerance` samples.
class AudioTimeline {
public:
    explicit AudioTimeline(int64_t tolerance) : tolerance_(tolerance) {}
    struct Placement {
        int64_t pts = 0;      // where the kept samples start
        int64_t skip = 0;     // samples to drop from the front of the block
    };
    // No value: the whole block lies before the movie's start, or behind what was written.
    std::optional<Placement> place(int64_t heard, int64_t count);

private:
    int64_t tolerance_;
    std::optional<int64_t> next_;
};

// When the turn after one due at `due` is due, at `now` once that turn is
// done: one interval later, so that a turn that ran a little late does not
// shift every turn after it (the next one comes at once); a schedule more
// than a whole interval behind starts afresh from now, never a burst to
// catch up.
std::chrono::steady_clock::time_point next_turn(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration interval);

}  // namespace quilmark::recording_bridge

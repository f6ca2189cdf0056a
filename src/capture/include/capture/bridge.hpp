#pragma once
// The screen-capture bridge's functions as a table: the capture code calls the
// bridge only through it, so that tests can hand it fakes.
#include <cstdint>

#include "quilmark_capture.h"

namespace quilmark::capture {

struct Bridge {
    int32_t (*capture_rgba)(double x, double y, double width, double height, uint8_t** out_pixels,
                            intptr_t* out_len, uint32_t* out_width, uint32_t* out_height);
    void (*capture_free)(void* pixels);
    int32_t (*active_displays)(uint32_t* ids, uint32_t max_count, uint32_t* out_count);
    int32_t (*display_describe)(uint32_t id, quilmark_display* out);
    // Capture into the caller's storage; when present it is used instead of
    // capture_rgba and capture_free.
    int32_t (*capture_rgba_into)(double x, double y, double width, double height, const quilmark_capture_sink* sink,
                                 uint8_t** out_pixels, intptr_t* out_len, uint32_t* out_width,
                                 uint32_t* out_height) = nullptr;
};

// The real bridge (X11 and PulseAudio), from qm_capture.
const Bridge& native_bridge();

}  // namespace quilmark::capture

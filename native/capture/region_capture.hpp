#pragma once
// One region capture over the bridge's connection, under its lock.
#include <cstddef>
#include <cstdint>

#include "bridge_geometry.hpp"
#include "pixel_sink.hpp"
#include "quilmark_capture.h"

namespace quilmark::capture_bridge {

struct Capture {
    int32_t status = QUILMARK_CAPTURE_FAILED;
    uint8_t* pixels = nullptr;  // ours, unless written into the caller's storage
    size_t len = 0;
    uint32_t width = 0, height = 0;
};

// Gives back storage of ours that a capture returned.
void release_storage(const Sink& sink, uint8_t* pixels);

// Takes the lock, opens the connection when needed and captures `r`.
Capture capture_locked(const PointRect& r, const Sink& sink);

}  // namespace quilmark::capture_bridge

#pragma once
// Photographing displays and regions through the capture bridge.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "capture/bridge.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::capture {

// Pictures above this many pixels are refused before any copy.
inline constexpr uint64_t kMaxCapturePixels = 100'000'000;

// In place: premultiplied RGBA to straight alpha. A = 0 gives transparent
// black, A = 255 is left alone, otherwise C = min(255, (C × 255 + A / 2) / A).
void premultiplied_to_straight(uint8_t* pixels, size_t pixel_count);

// One call of the bridge for a rectangle in global points, checked and turned
// into a straight-alpha image at the display's pixel density. Failures are
// Msg texts.
Result<RgbaImage> capture_region_rgba(const Bridge& bridge, const Rect& rect);
Result<RgbaImage> capture_region_rgba(const Rect& rect);

// Freezes the display at `index` of the active display list (read afresh).
Result<std::pair<MonitorInfo, RgbaImage>> capture_display(const Bridge& bridge, size_t index);
Result<std::pair<MonitorInfo, RgbaImage>> capture_display(size_t index);

// How many bands the frozen picture's PNG is cut into (band k holds rows
// [k*h/n, (k+1)*h/n)); the overlay page asks for them by number.
inline constexpr uint32_t kFreezeBands = 8;

// One frozen display as a compression thread hands it on: the picture, with
// `alongside` (when given) run on it first, and its PNG bands still to make
// (none for a display lower than kFreezeBands rows).
Result<FrozenDisplay> frozen_display(MonitorInfo monitor, RgbaImage image,
                                     const std::function<void(const RgbaImage&)>& alongside = {});

// Makes the PNG bands of `frozen` (fast preset) from the top, each band
// compressed on every processor, one display at a time; a failure fails the
// bands not yet made.
void encode_png_bands(const FrozenDisplay& frozen);

// Starts making the PNG bands of `frozen` on a thread of their own (here
// when none can start), unless they were started before.
void start_png_bands(std::shared_ptr<const FrozenDisplay> frozen);

}  // namespace quilmark::capture

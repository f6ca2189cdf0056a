#pragma once
// What the capture asks the window system directly (qm_capture): the pointer,
// the windows on screen and a display's work area.
#include <optional>
#include <vector>

#include "capture/payload.hpp"
#include "capture/session.hpp"
#include "core/types.hpp"

namespace quilmark::capture {

// The pointer in global points; none when the server cannot be asked.
std::optional<Pointer> cursor_location();

// The windows offered as regions, front to back (our own left out).
std::vector<WindowRect> onscreen_windows();

// The display's visible frame (panels left out); none when unknown.
std::optional<Rect> visible_frame(const MonitorInfo& display);

}  // namespace quilmark::capture

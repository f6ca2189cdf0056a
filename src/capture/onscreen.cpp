/*
 * Asks the quilmark_capture C functions for the pointer, the window list and a display's visible
 * frame, and turns each answer into the capture's own types. Filtering the windows and rounding
 * the frame are left to offered_windows and work_area_rect.
 */
#include "capture/onscreen.hpp"

#include <unistd.h>

#include "quilmark_capture.h"

namespace quilmark::capture {

std::optional<Pointer> cursor_location() {
    int32_t x = 0, y = 0;
    if (!quilmark_pointer_location(&x, &y)) return std::nullopt;
    return Pointer{x, y};
}

std::vector<WindowRect> onscreen_windows() {
    std::vector<ListedWindow> listed;
    quilmark_window_list(
        [](void* context, const char* title, double x, double y, double w, double h, int64_t pid, int32_t flags) {
            ListedWindow l;
            l.title = title ? title : "";
            l.x = int64_t(x);
            l.y = int64_t(y);
            l.width = int64_t(w);
            l.height = int64_t(h);
            l.pid = pid;
            l.desktop_or_dock = (flags & QUILMARK_WINDOW_DESKTOP_OR_DOCK) != 0;
            l.hidden = (flags & QUILMARK_WINDOW_HIDDEN) != 0;
            static_cast<std::vector<ListedWindow>*>(context)->push_back(std::move(l));
        },
        &listed);
    // Passing our own process id keeps the overlay windows out of the offered regions.
    return offered_windows(listed, int64_t(::getpid()));
}

std::optional<Rect> visible_frame(const MonitorInfo& d) {
    double frame[4] = {0, 0, 0, 0};
    if (!quilmark_visible_frame(double(d.x), double(d.y), double(d.width), double(d.height), frame))
        return std::nullopt;
    return work_area_rect(frame);
}

}  // namespace quilmark::capture

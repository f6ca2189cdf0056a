#pragma once
// The overlay windows' window-system side (main thread only): creating one
// for a display, sizing it, and moving the keyboard to it and back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark {
class SharedBytes;
}  // namespace quilmark

namespace quilmark::shell {
class App;
class Window;
}  // namespace quilmark::shell

namespace quilmark::windows_mgr::overlay {

// Creates "overlay-<id>" (page overlay.html?monitor=<id>&telon=1: a page
// that reports ready with its capture, then painted with its picture),
// hidden, sized to the display.
Result<shell::Window*> create(shell::App& app, const MonitorInfo& display);

// Makes the window exactly the display's size in points.
void size_to(shell::Window& window, const MonitorInfo& display);

// The curtain: the frozen picture under the page's veil, which the window
// paints in place of its page while it is up (see overlay_curtain.cpp).
void paint_curtain_when_up(shell::Window& window);
// Converts display `monitor_id`'s picture of capture `generation` for the
// curtain on the calling thread (the freeze thread, beside the PNG) and keeps
// it for that capture's raise_curtain; a newer capture's replaces it.
void stage_curtain(uint64_t generation, uint32_t monitor_id, const RgbaImage& picture);
// Lets go of the staged curtains, and of those that captures before
// `generation` stage later (their freeze threads may still be running).
void forget_staged_curtains(uint64_t generation);
// The picture's RGBA bytes copied into shared memory for the page while
// `meanwhile` runs, and kept for that capture's show; nothing is kept when
// the copy fails (the page then asks for the PNG).
void stage_pixels_beside(uint64_t generation, uint32_t monitor_id, const RgbaImage& picture,
                         const std::function<void()>& meanwhile);
bool pixels_staged(uint64_t generation, uint32_t monitor_id);
struct PagePixels {
    std::shared_ptr<const SharedBytes> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};
// The staged bytes, no longer kept.
std::optional<PagePixels> take_pixels(uint64_t generation, uint32_t monitor_id);
// Lets go of the staged pixels, and of those that captures before
// `generation` stage later.
void forget_staged_pixels(uint64_t generation);
// Raises the curtain with the staged picture, else `picture` converted here;
// false when there is none to show.
bool raise_curtain(shell::Window& window, uint64_t generation, uint32_t monitor_id, const RgbaImage& picture);
bool curtain_up(shell::Window& window);
// The page shows again.
void lift_curtain(shell::Window& window);

// Whether the label is an overlay's.
bool is_overlay(const std::string& label);

// Gives the window the input focus and grabs the keyboard for it,
// remembering which window had the focus before the capture.
void take_keyboard(shell::Window& window);

// Lets the keyboard go and gives the focus back to the window that had it
// before the capture.
void release_keyboard();
// The overlay that holds the keyboard, empty when none does.
const std::string& keyboard_holder();

// Marks the overlay as up (over its display) or away; the keyboard follows the
// pointer between overlays that are up.
void set_up(const std::string& label, bool up);
bool is_up(const std::string& label);
// Whether the overlay's page was given a capture since it was last parked:
// marked when it is, and answered (and forgotten) when it is parked, so that
// the page hears of its parking once.
void mark_holding(const std::string& label);
bool release_holding(const std::string& label);

}  // namespace quilmark::windows_mgr::overlay

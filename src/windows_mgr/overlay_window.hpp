#pragma once
// The overlay windows' window-system side (main thread only): creating one
// for a display, sizing it, and moving the keyboard to it and back.
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::shell {
class App;
class Window;
}  // namespace quilmark::shell

namespace quilmark::windows_mgr::overlay {

// Creates "overlay-<id>" (page overlay.html?monitor=<id>&fondo=nativo),
// hidden, sized to the display. Its page is transparent: the window paints
// the frozen picture under it (set_backdrop).
Result<shell::Window*> create(shell::App& app, const MonitorInfo& display);

// Makes the window exactly the display's size in points.
void size_to(shell::Window& window, const MonitorInfo& display);

// Makes the window's page transparent and paints the backdrop under it.
void paint_backdrop_under_page(shell::Window& window);
// The frozen picture of display `monitor_id` in capture `generation`,
// converted for painting on the calling thread (the freeze thread, beside the
// PNG) and kept for that capture's set_backdrop; a newer capture's replaces it.
void stage_backdrop(uint64_t generation, uint32_t monitor_id, const RgbaImage& picture);
// The picture the window paints under its page, from now on: the one staged
// for this capture and display, else `picture` converted here (main thread).
void set_backdrop(shell::Window& window, uint64_t generation, uint32_t monitor_id, const RgbaImage& picture);
// Lets go of every staged picture (the capture ended).
void forget_staged_backdrops();
// Forgets the picture (the window paints black under its page until the next).
void drop_backdrop(shell::Window& window);

// Whether the label is an overlay's.
bool is_overlay(const std::string& label);

// Gives the window the input focus and grabs the keyboard for it,
// remembering which window had the focus before the capture.
void take_keyboard(shell::Window& window);

// Lets the keyboard go and gives the focus back to the window that had it
// before the capture.
void release_keyboard();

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

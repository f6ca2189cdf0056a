#pragma once
// The capture overlays: one undecorated, always-on-top window per display
// ("overlay-<id>", page overlay.html), made once and kept. They are
// override-redirect windows, so that no window manager places, decorates or
// keeps them under its panels; the overlay that is given the focus takes
// the keyboard itself (input focus and a keyboard grab), which works with a
// window manager and without one. Between captures they wait off screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"
#include "running/busy_guard.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::windows_mgr {

// Starts a capture: lists the displays, raises the generation, hides the
// overlays of displays that are gone, empties the frozen list and starts the
// freeze thread with the guard. A listing failure (or no display) releases
// the guard and is returned.
Status open_overlays(shell::App& app, BusyGuard guard);

// Main-thread steps posted by the freeze thread.
void check_freeze_result(shell::App& app, std::optional<std::string> error, BusyGuard guard, uint64_t generation);
void frontend_ready_watchdog(shell::App& app, uint64_t generation);

// Main-thread step: prepares the overlays of one freezing pass (an existing
// window is sent its payload, a missing one is created) and marks them pending.
void show_overlays(shell::App& app, const std::vector<MonitorInfo>& displays, uint64_t generation);

// Main-thread step: a page reported ready; its overlay is placed, shown and,
// when it is the one to take the focus, given the keyboard. A page that has
// not painted its picture yet (`painted` false) is shown only while the
// window's curtain (the frozen picture under the veil, painted natively)
// hides it.
void show_ready_overlay(shell::App& app, uint64_t generation, uint32_t monitor_id, bool painted = false);

// Main-thread step: a page painted its picture; its overlay is shown if it
// was not yet, and its curtain lifted.
void show_painted_overlay(shell::App& app, uint64_t generation, uint32_t monitor_id);

// Ends the current still capture (never fails): the collection state is
// sent, the generation raised, the overlays moved away and the guard released.
void close_capture_overlays(shell::App& app);
// The same for the capture of `generation` only (all captures without one):
// a step that finishes after its capture ended leaves the next one alone.
void close_capture_overlays(shell::App& app, std::optional<uint64_t> generation);

// The overlays of the running capture while one of its dialogs is open: out
// of sight, their pages keeping the capture (selection, marks, picture).
struct OverlaysAside {
    uint64_t generation = 0;
    std::vector<std::string> labels;  // the overlays that were over their displays
    std::string holder;               // the one that held the keyboard
};
OverlaysAside set_overlays_aside(shell::App& app);
// Puts those overlays back over their displays, the keyboard with the one
// that had it, unless their capture has ended meanwhile.
void bring_overlays_back(shell::App& app, const OverlaysAside& aside);

// Hides every overlay window and waits (at most 3 s) until the main thread
// has done it; otherwise fails with "截图浮层隐藏未完成".
Status hide_overlays_and_wait(shell::App& app);

// Creates the overlay windows of the connected displays ahead of the first
// capture, waiting off screen (main thread).
void warm_up_overlays(shell::App& app);

}  // namespace quilmark::windows_mgr

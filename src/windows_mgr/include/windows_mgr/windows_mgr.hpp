#pragma once
// Window routines used across the application: the settings window, the
// capture request with its countdown window, and the routines that move the
// capture overlays in and out of sight. Callable from any thread; the window
// work itself runs on the main thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"
#include "running/busy_guard.hpp"
#include "windows_mgr/placement.hpp"

namespace quilmark::shell {
class App;
class Window;
}  // namespace quilmark::shell

namespace quilmark::windows_mgr {

// The countdown window's label.
inline constexpr const char* kCountdownLabel = "countdown";

// The event that hands an editor window's close request to its page.
inline constexpr const char* kCloseRequestedEvent = "quilmark://close-requested";
// How long the native side leaves a closing editor to its page.
inline constexpr std::chrono::milliseconds kEditorCloseGrace{3000};

// Closes (destroys) every editor window, discarding its session, and opens
// `editor.html?session=<id>` in a new window `editor-<n>` (1080 x 700,
// minimum 760 x 520, focused). The capture's and the long image's "edit"
// actions call it with the id of session_store::create_session.
Status open_editor_window(shell::App& app, const std::string& session_id);

// An editor window's close request (main thread; the caller holds the close
// back): sent to the page as kCloseRequestedEvent; when the page has not
// destroyed its window within kEditorCloseGrace, or its web process is gone,
// the session is discarded here and the window destroyed.
void handle_editor_close_request(shell::App& app, shell::Window& window);

// Holds a web-view window at exactly width x height points, at creation and
// whenever its size changes (main thread). GTK gives an unresizable window
// its content's natural size, which for a web view is at least 200 x 200; a
// window whose smallest and largest sizes are both the size asked for is just
// as unresizable and keeps it.
void hold_window_size(shell::Window& window, int width, int height);

// Shows the window `main` (when it exists), un-minimises and focuses it, and
// sends it dornavel://settings-shown with the section ("ai", "account").
Status show_settings(shell::App& app, const std::string& section);

// The capture request, where the shortcut, the tray, a second launch and the
// collection all start a still capture. Only one capture starts at a time: a
// trigger that finds one counting down or open is ignored (and still
// answers success). With a capture delay the countdown window is shown
// centred on the display under the pointer and a countdown thread carries the
// capture's guard; without one the guard goes on at once.
Status start_capture(shell::App& app);

// Sends dornavel://countdown with the seconds to the countdown window.
void emit_countdown(shell::Window& window, uint32_t seconds);

// The countdown thread's body: waits out the delay, hides the countdown
// window (telling it 0), waits 120 ms more and hands the guard on from the
// main thread. A step the main loop never runs releases the guard.
void run_countdown(shell::App& app, uint32_t seconds, BusyGuard guard);

// Clears the collection's `capturing` flag (the capture has ended or failed
// to start) and sends the collection state, which shows the collection
// window again between the captures of a collection.
void emit_collection_state(shell::App& app);

// The connected displays (XRandR monitors), in list order.
Result<std::vector<MonitorInfo>> list_monitors();

// The display containing the point (global points), else the first one; no
// value when the displays cannot be listed.
std::optional<DisplayBounds> display_bounds_at(double x, double y);

// Moves every overlay window ("overlay-<display id>") just outside the area
// of all displays, so that it stays alive but cannot be seen.
void park_overlay_windows(shell::App& app);
// The same; with `release_pages` the pages are told they are parked and let
// go of their capture, without it they keep it (a dialog of the capture).
void move_overlays_away(shell::App& app, bool release_pages);

// Puts every display's overlay window over its display and shows it; the
// primary display's overlay takes the keyboard focus.
void place_overlay_window(shell::App& app);

// Moves the window to the display's corner, shows it, sizes it to the display
// when its size differs, and focuses it when asked. Failures are ignored.
void set_window_rect(shell::App& app, const std::string& label, const MonitorInfo& display, bool focus);

}  // namespace quilmark::windows_mgr

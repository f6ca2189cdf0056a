#pragma once
// Screen recording in the application: the recording commands, the control
// and border windows, and what the quit handler asks of a recording.
#include <atomic>
#include <string>

#include "commands/registry.hpp"
#include "core/result.hpp"
#include "core/types.hpp"
#include "recording/recorder.hpp"
#include "recording/session.hpp"

namespace quilmark::shell {
class App;
class Window;
struct WindowEvent;
}  // namespace quilmark::shell

namespace quilmark::recording {

// The control window's label and the titles that mark our own windows.
inline constexpr const char* kControlLabel = "recording";
inline constexpr const char* kControlTitle = "Quilmark Recording Controls";
inline constexpr const char* kBorderTitle = "Quilmark Recording Border";

// Binds the session's announcements to the application and keeps the quit
// flag that the recording thread reads at its end. Once, at start.
void install(shell::App& app, std::atomic<bool>& quit_pending);

// recording_prepare, recording_start, recording_control, recording_save_as,
// recording_status and open_macos_microphone_settings.
void register_recording_commands(commands::Registry& registry);

std::optional<RecordingStatus> status_snapshot();
Status recording_control(shell::App& app, const std::string& id, const std::string& action);

// Opens or moves the control window and replaces the border windows.
Status open_recording_windows(shell::App& app, const Rect& region, const MonitorInfo& display);
void close_border_windows(shell::App& app, const std::string& id);
// A close request on the control window (main thread; after install).
void handle_controls_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace quilmark::recording

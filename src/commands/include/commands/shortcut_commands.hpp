#pragma once
// The global shortcuts: keeping the registered set in step with the settings,
// reacting to their presses, and the commands that report on them
// (shortcut_status, print_screen_state, use_print_screen, use_win_shift_s).
#include <string>

#include "commands/registry.hpp"
#include "commands/settings_commands.hpp"
#include "hotkeys/shortcut.hpp"
#include "app_state/state.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {

inline constexpr const char* kPrintScreenShortcut = "PrintScreen";
inline constexpr const char* kWinShiftSShortcut = "Super+Shift+KeyS";

// Unregisters what the settings no longer want and registers what is missing
// (the capture shortcut, "PrintScreen" while printScreenCapture,
// "Super+Shift+KeyS" while takeWinShiftS), then records which are
// registered. A capture shortcut that cannot be registered leaves the one
// that served before registered, so a capture can still be started from the
// keyboard; the status tells that the chosen one is not. Never fails:
// problems are written to the error output. Waits for the main loop, so the
// main loop must never wait for it.
void sync_global_shortcuts(AppState& state);

// The global-shortcut facility's one handler: every press starts a capture;
// releases do nothing.
void handle_shortcut(shell::App& app, const hotkeys::Shortcut& shortcut, bool pressed);

// {"capture", "printScreen", "winShiftS"}.
std::string shortcut_status(AppState& state);
// {"enabled", "active", "takenByWindows"}.
std::string print_screen_state(AppState& state);
// True after switching takeWinShiftS on; Unsupported unless a restore text
// with an "S" is stored; the save error when saving fails.
Result<bool> use_win_shift_s(AppState& state, bool enabled, const SettingsHooks& hooks);

// Registers the four commands; use_win_shift_s saves and syncs through the hooks.
void register_shortcut_commands(Registry& registry, const SettingsHooks& hooks);

}  // namespace quilmark::commands

#pragma once
// The tray menu in the user's language, its actions, and the commands
// quit_app, tray_menu_state, tray_menu_action and resize_tray_menu.
#include <string>
#include <string_view>

#include "commands/registry.hpp"
#include "app_state/state.hpp"
#include "tray/menu.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {

// The menu labelled in the language of the `language` setting.
tray::Menu build_tray_menu(AppState& state, std::string_view version);

// A new menu for the tray "dornavel" in the current language; nothing
// happens when there is no such tray. A failure to set it is a Framework error.
Status relabel_tray(AppState& state, std::string_view version);

// "capture", "folder", "settings" or "quit"; any other id does nothing.
// Failures are dropped (a failed capture is written to the error output).
void handle_tray_action(shell::App& app, std::string_view id);

// {"version", "captureShortcut"}.
std::string tray_menu_state(AppState& state, std::string_view version);

void register_tray_commands(Registry& registry, std::string version);

}  // namespace quilmark::commands

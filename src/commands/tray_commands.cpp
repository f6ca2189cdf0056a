/*
 * Builds the native tray menu in the current settings language and carries out its actions.
 * build_tray_menu reads only the language, under a shared lock. relabel_tray rebuilds and installs
 * the menu when a tray backend exists and turns a failure into a Framework error.
 * handle_tray_action maps a menu id to quitting, opening the save folder, starting a capture or
 * showing settings. register_tray_commands exposes these as page commands, with the version
 * captured by value.
 */
#include "commands/tray_commands.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "capture/capture_session.hpp"
#include "commands/platform_commands.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::commands {

tray::Menu build_tray_menu(AppState& state, std::string_view version) {
    Language language;
    {
        std::shared_lock lock(state.settings.lock);
        language = state.settings.value.language;
    }
    return tray::tray_menu(settings::language_code(language), version);
}

Status relabel_tray(AppState& state, std::string_view version) {
    // With no tray backend there is nothing to relabel, which counts as success.
    if (!tray::backend(tray::kTrayId)) return {};
    auto set = tray::set_menu(tray::kTrayId, build_tray_menu(state, version));
    if (!set) return AppError::framework(set.error().display());
    return {};
}

// An id matching none of the four branches does nothing.
void handle_tray_action(shell::App& app, std::string_view id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "folder") {
        const std::string folder = app.state<AppState>().settings.copy().save_directory;
        (void)create_folder(folder);
        // As open_folder does: create it again, then open it.
        if (create_folder(folder)) (void)open_in_finder(folder, false);
    } else if (id == "capture") {
        auto started = windows_mgr::start_capture(app);
        // Passes the error value itself, unlike handle_shortcut, which passes its display text.
        if (!started) capture::report_capture_failure(app, started.error());
    } else if (id == "settings") {
        (void)windows_mgr::show_settings(app, "ai");
    }
}

std::string tray_menu_state(AppState& state, std::string_view version) {
    nlohmann::ordered_json out;
    out["version"] = std::string(version);
    out["captureShortcut"] = state.settings.copy().capture_shortcut;
    return out.dump();
}

void register_tray_commands(Registry& registry, std::string version) {
    registry.add("quit_app", Kind::Async, [](const Call& c) -> Result<Reply> {
        // Without an app the command does nothing and still answers null.
        if (c.app) c.app->exit(0);
        return Reply::null();
    });
    registry.add("tray_menu_state", Kind::Async, [version](const Call& c) -> Result<Reply> {
        return Reply::json(tray_menu_state(*c.state, version));
    });
    registry.add("tray_menu_action", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto action = c.arg<std::string>("action");
        if (!action) return action.take_error();
        // The action is required even when there is no app to act on.
        if (c.app) handle_tray_action(*c.app, *action);
        return Reply::null();
    });
    // The tray menu is the native one: no window is resized.
    registry.add("resize_tray_menu", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto height = c.arg<double>("height");
        if (!height) return height.take_error();
        return Reply::null();
    });
}

}  // namespace quilmark::commands

/*
 * Commands on stored capture sessions, the session cache and media export, all registered as
 * Async. Each needs the AppState, which app_state turns into an error when the call carries none.
 * clear_cache refuses while any editor window is open, and export_media sends its progress to the
 * window that asked for the export.
 */
#include "commands/session_commands.hpp"

#include <nlohmann/json.hpp>

#include "clipboard/copy_file.hpp"
#include "export/export_media.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "session_store/session_store.hpp"
#include "shell/shell.hpp"

namespace quilmark::commands {

namespace {

Result<AppState*> app_state(const Call& c) {
    // The message names the command, so a call without state reports which one failed.
    if (!c.state) return AppError::msg("state not managed for field `state` on command `" + std::string(c.name) + "`");
    return c.state;
}

// Whether a window labelled "editor…" is open (asked on the main thread).
bool editor_window_open(shell::App* app) {
    if (!app) return false;
    bool open = false;
    // The window list is read on the main loop while the caller waits for the answer.
    mainloop::post_and_wait([&] {
        for (shell::Window* w : app->windows())
            if (w->label().starts_with("editor")) open = true;
    });
    return open;
}

}  // namespace

void register_session_commands(Registry& registry) {
    registry.add("session_info", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("sessionId");
        if (!id) return id.take_error();
        auto state = app_state(c);
        if (!state) return state.take_error();
        auto found = session_store::find_session(**state, *id);
        // An id with no stored session gives the unknown-session error carrying that id.
        if (!found) return AppError::unknown_session(*id);
        // ordered_json keeps keys in insertion order: id, region, imagePath, with region as x, y,
        // width, height.
        nlohmann::ordered_json region = nlohmann::ordered_json::object();
        region["x"] = found->region.x;
        region["y"] = found->region.y;
        region["width"] = found->region.width;
        region["height"] = found->region.height;
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["id"] = found->id;
        out["region"] = region;
        out["imagePath"] = found->image_path;
        return Reply::json(out.dump());
    });

    registry.add("discard_session", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("sessionId");
        if (!id) return id.take_error();
        auto state = app_state(c);
        if (!state) return state.take_error();
        // No result is checked here; once the state is found the page gets null.
        session_store::discard_session(**state, *id);
        return Reply::null();
    });

    registry.add("cache_stats", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto state = app_state(c);
        if (!state) return state.take_error();
        // Statistics are taken over the sessions folder under data_dir.
        return Reply::json(session_store::cache_stats_json(session_store::sessions_dir_stats((*state)->data_dir / "sessions")));
    });

    registry.add("clear_cache", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto state = app_state(c);
        if (!state) return state.take_error();
        // Any window whose label starts with "editor" blocks the clear.
        if (editor_window_open(c.app)) return AppError::msg("cierra el editor antes de vaciar la caché");
        auto stats = session_store::clear_sessions(**state);
        if (!stats) return stats.take_error();
        return Reply::json(session_store::cache_stats_json(*stats));
    });

    registry.add("export_media", Kind::Async, [](const Call& c) -> Result<Reply> {
        // Read with json_arg_as_sent, so an object request comes from the raw payload text.
        auto raw = c.json_arg_as_sent("request");
        if (!raw) return raw.take_error();
        auto request = exporter::read_export_request(*raw);
        // A request that does not parse is reported as an invalid request argument with the
        // reader's message.
        if (!request) return invalid_arg(c.name, "request", request.error().payload());
        auto state = app_state(c);
        if (!state) return state.take_error();
        exporter::ExportHooks hooks;
        // Progress goes to the editor that exported; other editors' panels
        // stay untouched.
        shell::App* app = c.app;
        const std::string label = c.window_label;
        // The hook copies the app pointer and the label, so it does not depend on the call object;
        // an empty label emits to the app as a whole instead of one window.
        hooks.progress = [app, label](const std::string& stage, uint64_t done, uint64_t total) {
            if (!app) return;
            std::string payload = exporter::export_progress_json(stage, done, total);
            if (label.empty())
                app->emit("dornavel://export-progress", std::move(payload));
            else
                app->emit_to(label, "dornavel://export-progress", std::move(payload));
        };
        // Lets export_media put the exported file on the clipboard through copy_file_to_clipboard.
        hooks.copy_to_clipboard = [](const std::filesystem::path& path) { return copy_file_to_clipboard(path); };
        auto result = exporter::export_media(**state, *request, hooks);
        if (!result) return result.take_error();
        return Reply::json(exporter::export_result_json(*result));
    });
}

}  // namespace quilmark::commands

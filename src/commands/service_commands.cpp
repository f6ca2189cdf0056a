/*
 * Commands for the style catalog and for updates. start_sync runs the blocking style sync on the
 * runtime's blocking pool and waits for its result; both the sync_styles command and the Updater
 * built by install_updates use it. check_updates reads the Updater that install_updates registers,
 * while update_status first checks whether one is registered. install_updates also starts a
 * runtime thread that keeps checking for updates while auto_update is on.
 */
#include "commands/service_commands.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/quit.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "updates/updates.hpp"

namespace quilmark::commands {

namespace fs = std::filesystem;

Result<styles::Catalog> start_sync(shell::App& app) {
    auto done = std::make_shared<std::promise<Result<styles::Catalog>>>();
    auto result = done->get_future();
    styles::SyncContext context;
    context.data_dir = paths::data_dir();
    context.app_version = app.context().version;
    // Called by the sync with a changed catalog, which is emitted to pages as JSON; it holds app
    // by reference, so the app must outlive the sync.
    context.on_changed = [&app](const styles::Catalog& catalog) {
        app.emit("quilmark://styles-changed", styles::catalog_json(catalog).dump());
    };
    // context is copied into the task; an exception from the sync is stored in the promise rather
    // than lost.
    app.runtime().spawn_blocking([done, context] {
        try {
            done->set_value(styles::sync_blocking(context));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        return result.get();
    } catch (...) {
        // Any exception that get() rethrows becomes one fixed message.
        return AppError::msg("无法同步风格");
    }
}

Result<std::string> select_style(shell::App& app, AppState& state, const std::string& id) {
    QM_TRY(styles::check_selectable(paths::data_dir(), id));
    {
        std::unique_lock lock(state.settings.lock);
        // Works on a copy under the write lock, so memory changes only after save_settings
        // succeeds; a failed save leaves the settings as they were.
        Settings copy = state.settings.value;
        copy.ai_style = id;
        QM_TRY(settings::save_settings(copy));
        state.settings.value = std::move(copy);
    }
    // Emitted after the lock is released, with the id as a JSON string.
    app.emit("quilmark://style-selected", nlohmann::json(id).dump());
    return id;
}

void register_service_commands(Registry& registry) {
    registry.add("style_catalog", Kind::Sync, [](const Call&) -> Result<Reply> {
        return Reply::json(styles::catalog_json(styles::load_catalog(paths::data_dir())).dump());
    });
    registry.add("sync_styles", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto catalog = start_sync(*c.app);
        if (!catalog) return catalog.take_error();
        return Reply::json(styles::catalog_json(*catalog).dump());
    });
    registry.add("select_style", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        auto selected = select_style(*c.app, *c.state, *id);
        if (!selected) return selected.take_error();
        return Reply::json(nlohmann::json(*selected).dump());
    });
    registry.add("check_updates", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto& updater = c.app->state<updates::Updater>();
        return Reply::json(updates::write_status_json(updater.check_updates()));
    });
    registry.add("update_status", Kind::Sync, [](const Call& c) -> Result<Reply> {
        // Without an Updater, the status of an empty value is sent.
        if (!c.app->has_state<updates::Updater>()) return Reply::json(updates::write_status_json({}));
        return Reply::json(updates::write_status_json(c.app->state<updates::Updater>().update_status()));
    });
}

void install_updates(shell::App& app) {
    // The Updater gets three callbacks: one emits its status to pages, one spawns its tasks on the
    // runtime, and one runs a style sync and reports only whether it succeeded.
    auto updater = std::make_shared<updates::Updater>(
        [&app](const std::string& payload) { app.emit("quilmark://update-status", payload); },
        [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); },
        [&app] { return start_sync(app).ok(); });
    app.manage(updater);
    auto& state = app.state<AppState>();

    // A prepared update only asks for an early task; nothing here writes one.
    std::error_code ec;
    const bool prepared = fs::exists(paths::data_dir() / "prepared-update" / "manifest.json", ec);
    // try_claim comes before spawning, so the update task starts only when the updater can be
    // claimed.
    if (state.settings.copy().auto_update && prepared && updater->try_claim()) updater->spawn_update_task();

    // A thread of the runtime whose sleep ends when the application quits.
    app.runtime().spawn_thread([&app, &state] {
        auto& u = app.state<updates::Updater>();
        // The auto_update setting is read through a callback on each use, each check's return
        // value is dropped, and sleeps go through quit::sleep_for.
        updates::auto_update_loop([&state] { return state.settings.copy().auto_update; },
                                  [&u] { (void)u.check_updates(); },
                                  [](std::chrono::seconds s) { return quit::sleep_for(s); });
    });
}

}  // namespace quilmark::commands

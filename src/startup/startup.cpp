#include "startup/startup.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <glib.h>

#include "ai_tasks/leftovers.hpp"
#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/submit.hpp"
#include "ai_tasks/task_commands.hpp"
#include "app_config/app_config.hpp"
#include "app_state/notices.hpp"
#include "completion_toast/completion_toast.hpp"
#include "auth/auth.hpp"
#include "auth_oauth/account_commands.hpp"
#include "submission_feedback/submission_feedback.hpp"
#include "commands/cursor_commands.hpp"
#include "commands/ocr_result.hpp"
#include "commands/pin_commands.hpp"
#include "commands/capture_commands.hpp"
#include "commands/platform_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/service_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/shortcut_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/tray_commands.hpp"
#include "core/memory_policy.hpp"
#include "credit_checkout/credit_commands.hpp"
#include "crono/crono.hpp"
#include "hotkeys/registrar.hpp"
#include "app_state/state.hpp"
#include "monitoring/monitoring.hpp"
#include "owned_process/owned_process.hpp"
#include "paths/paths.hpp"
#include "recording/recording.hpp"
#include "settings/settings.hpp"
#include "startup/quit_signals.hpp"
#include "storage/storage.hpp"
#include "tray/tray.hpp"
#include "clipboard/clipboard.hpp"
#include "collection/collection.hpp"
#include "scroll_session/scroll_session.hpp"
#include "mainloop/mainloop.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::startup {

namespace fs = std::filesystem;

std::atomic<bool> quit_pending{false};

bool wants_crono(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--crono") != args.end();
}

void sweep_sessions(const fs::path& sessions, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        // The entry's own status: a link is judged (and removed) itself.
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        auto age = now - mtime;
        if (age < std::chrono::system_clock::duration::zero()) continue;
        if (age > std::chrono::seconds(86400)) {
            std::error_code rec;
            fs::remove_all(entry, rec);
        }
    }
}

void tidy_own_folders(const fs::path& work, const fs::path& save_directory) {
    // The application's files are the user's alone, those of older runs too.
    paths::tighten_tree(work);
    for (const fs::path& own : {paths::data_dir(), paths::config_dir()}) {
        paths::tighten_tree(own);
        storage::remove_write_leftovers(own);
    }
    // The save folder holds the user's own files, "*.tmp" ones too, with
    // the modes the user gave them: only our own temporaries go.
    if (save_directory.is_absolute())
        storage::remove_write_leftovers(save_directory, storage::Leftovers::OwnFormOnly);
}

Status setup_app(shell::App& app) {
    // The folders are ours alone before anything in them is read or tidied.
    auto work = paths::work_dir();
    if (!work) return work.take_error();
    hold_own_folders(*work);

    // 1. Settings.
    Settings settings = settings::load_settings();

    // 2. Working folder.
    const fs::path sessions = *work / "sessions";
    QM_TRY(paths::make_private_dirs(sessions));
    std::error_code ec;
    sweep_sessions(sessions, std::chrono::system_clock::now());
    fs::remove_all(*work / "pins", ec);
    tidy_own_folders(*work, settings.save_directory);
    // The collection folder is looked at once the state exists (step 4).

    // 3. Native tools.
    auto resources = app.resource_dir();
    if (!resources) return resources.take_error();
    fs::path tools = *resources / "assets" / "macos" / "QuilmarkMacTools";
    if (!fs::is_regular_file(tools, ec)) return AppError::msg("the native tools program is missing: " + tools.string());
    owned_process::set_native_tool_path(tools);

    // 4. Application state.
    const bool onboarded = settings.onboarded;
    app.manage(std::make_shared<AppState>(*work, std::move(settings)));
    recording::install(app, quit_pending);
    // A log-out, a shutdown or Ctrl+C quits as the tray's Quit does.
    quit_on_signals(app);
    // A collection the last run left behind (quit or crash) is offered
    // again; whatever else is in its folder goes.
    collection::restore_at_start(app);

    // 5. Account state, signed out until the restore has run.
    app.manage(auth::make_app_state(app));

    // 6. Telemetry, when enabled; its identity is tried, never waited for.
    monitoring::set_identity_source([](shell::App& a) {
        monitoring::Identity id;
        if (auto signed_in = auth::try_identity(a)) {
            id.user_id = std::move(signed_in->user_id);
            id.access_token = std::move(signed_in->access_token);
        }
        return id;
    });
    monitoring::start_telemetry(app);

    // 7. The notices' sequence numbers.
    app.manage(std::make_shared<CompletionToasts>());
    app.manage(std::make_shared<SubmissionFeedbacks>());

    // 8. The update task: one now for a prepared update, and the hourly thread.
    commands::install_updates(app);

    // 9. Session restore, on its own thread.
    auth::restore_thread_main(app);

    // 10. AI tasks left processing at the last quit go on, once what a
    // process ended mid-way left in their folder is gone.
    ai_tasks::sweep_leftovers(app);
    ai_tasks::resume_unfinished(app);

    // 11. Global shortcuts.
    install_global_shortcuts(app);

    // 12. Tray.
    QM_TRY(install_tray(app));

    // The capture overlays exist before the first capture: a web view takes
    // half a second to start.
    windows_mgr::warm_up_overlays(app);

    // 13. The submission prompt is built ahead of its first use.
    mainloop::post([&app] { windows_mgr::warm_up_submission_feedback(app); });

    // 14. First settings window.
    const auto& args = app.args();
    if (!onboarded || std::find(args.begin(), args.end(), "--settings") != args.end()) {
        QM_TRY(windows_mgr::show_settings(app, "ai"));
    }
    return {};
}

commands::Registry build_registry(shell::App& app) {
    commands::Registry registry;
    commands::SettingsHooks hooks;
    hooks.emit_output_ratio = [&app](const std::string& ratio) {
        app.emit("quilmark://output-ratio", nlohmann::json(ratio).dump());
    };
    hooks.sync_global_shortcuts = [&app] { commands::sync_global_shortcuts(app.state<AppState>()); };
    hooks.relabel_tray = [&app] { return commands::relabel_tray(app.state<AppState>(), app.context().version); };
    commands::register_settings_commands(registry, hooks);
    commands::register_shortcut_commands(registry, hooks);
    commands::register_tray_commands(registry, app.context().version);
    commands::register_platform_commands(registry);
    commands::register_sync_commands(registry);
    commands::register_session_commands(registry);
    auth_oauth::register_account_commands(registry);
    credit_checkout::register_credit_commands(registry);
    commands::register_service_commands(registry);
    commands::register_capture_commands(registry);
    commands::register_pin_commands(registry);
    commands::register_ocr_result_commands(registry);
    commands::register_cursor_commands(registry);
    recording::register_recording_commands(registry);
    scroll_session::register_scroll_commands(registry);
    ai_tasks::register_ai_task_commands(registry);
    ai_tasks::register_submit_commands(registry);
    collection::register_collection_commands(registry);
    completion_toast::register_completion_toast_commands(registry);
    submission_feedback::register_submission_feedback_commands(registry);
    return registry;
}

void install_global_shortcuts(shell::App& app) {
    hotkeys::set_handler([&app](const hotkeys::Shortcut& shortcut, bool pressed) {
        commands::handle_shortcut(app, shortcut, pressed);
    });
    commands::sync_global_shortcuts(app.state<AppState>());
}

Status install_tray(shell::App& app) {
    tray::TrayIcon icon;
    icon.id = tray::kTrayId;
    icon.tooltip = tray::kTooltip;
    icon.menu = commands::build_tray_menu(app.state<AppState>(), app.context().version);
    icon.on_activate = [&app](const std::string& id) { handle_menu_event(app, id); };
    return tray::create_tray(icon);
}

void handle_menu_event(shell::App& app, const std::string& id) {
    if (tray::is_action(id)) commands::handle_tray_action(app, id);
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
    auto has = [&](const char* a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    if (has("--capture")) {
        auto started = windows_mgr::start_capture(app);
        if (!started) std::fprintf(stderr, "no se ha podido abrir el overlay: %s\n", started.error().display().c_str());
        return;
    }
    // A running scrolling capture is told to stop and cancelled; a still
    // capture is ended in every case.
    if (has("--cancel")) {
        if (auto session = scroll_session::current_session()) {
            session->stop.store(true, std::memory_order_release);
            session->cancel_requested.store(true);
            scroll_session::cancel_session_task(app, session);
        }
        windows_mgr::close_capture_overlays(app);
        return;
    }
    (void)windows_mgr::show_settings(app, "ai");
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (window.label() == recording::kControlLabel) {
        recording::handle_controls_window_event(window, event);
        return;
    }
    if (window.label() == "main") {
        event.prevent_close();
        (void)window.hide();
    } else if (window.label() == "collection") {
        // Closing the bar leaves the collection; the window stays for the next.
        event.prevent_close();
        collection::reset(window.app());
    } else if (window.label().starts_with("editor-")) {
        // The editor's page discards its session and destroys its window.
        event.prevent_close();
        windows_mgr::handle_editor_close_request(window.app(), window);
    }
}

void handle_run_event(shell::App& app, shell::ExitRequest& request) {
    // Closing the last window never ends the application.
    if (!request.code) {
        request.prevent_exit();
        return;
    }
    // An exit the application asks for itself goes through, unless a
    // recording must be stopped and saved first; its thread exits afterwards.
    auto status = recording::status_snapshot();
    if (!status || !recording::phase_holds_quit(status->phase)) return;
    quit_pending.store(true, std::memory_order_release);
    (void)recording::recording_control(app, status->id, "stop");
    request.prevent_exit();
}

bool handle_invoke(shell::App& app, const commands::Registry& registry, shell::Invoke&& invoke) {
    commands::Call call;
    call.name = invoke.name;
    call.window_label = std::move(invoke.window_label);
    call.bytes_payload = invoke.bytes_payload;
    call.payload = std::move(invoke.payload);
    if (!invoke.bytes_payload) call.payload_text = std::move(invoke.raw);
    call.app = &app;
    call.state = app.has_state<AppState>() ? &app.state<AppState>() : nullptr;
    shell::Responder responder = invoke.responder;
    return registry.dispatch(
        std::move(call),
        [responder](Result<commands::Reply> r) {
            if (!r) return responder.error(r.error().display());
            if (r->kind == commands::Reply::Kind::Bytes) return responder.bytes(std::move(r->body));
            responder.json(std::move(r->body));
        },
        [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); },
        [&app](std::function<void()> task) { app.runtime().spawn_blocking(std::move(task)); });
}

namespace {

struct ConfigThread {
    app_config::Context context;
};

void* build_config(void* data) {
    static_cast<ConfigThread*>(data)->context = app_config::generate_context();
    return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
    return_large_blocks_to_system();
    std::vector<std::string> args(argv, argv + argc);
    if (wants_crono(args)) crono::enable();

    // The configuration is built on its own thread with an 8 MiB stack.
    ConfigThread config;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_config, &config) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);

    shell::App app(std::move(config.context));
    app.setup = setup_app;
    app.window_event = handle_window_event;
    app.second_instance = handle_second_instance;
    app.run_event = handle_run_event;
    commands::Registry registry = build_registry(app);
    app.invoke_handler = [&app, &registry](shell::Invoke&& inv) { return handle_invoke(app, registry, std::move(inv)); };
    app.page_loaded = [](shell::Window& w) { crono::mark("pagina-lista " + w.label()); };
    const int code = app.run(argc, argv);
    // The quit signal is up: the AI jobs' requests give up, and no queued
    // job starts (those tasks stay processing and resume at the next start).
    const bool workers_ended = ai_tasks::stop_workers();
    // What we put on the clipboard outlives us with the clipboard manager.
    // Only the first instance ran a main loop and owns a clipboard; a second
    // launch that handed its arguments over has nothing to store.
    // The loop has ended: this thread takes the main context again, so the
    // store runs here rather than waiting on a loop that no longer turns.
    if (app.has_state<AppState>() && g_main_context_acquire(g_main_context_default())) {
        clipboard::store_before_quit();
        g_main_context_release(g_main_context_default());
    }
    // Work that did not end in time would run on against the freed
    // application: the process leaves without destroying it.
    if (!app.drained() || !workers_ended) {
        if (!app.drained())
            std::fprintf(stderr, "quit: %zu tasks still running, leaving without them\n", app.runtime().running());
        if (!workers_ended)
            std::fprintf(stderr, "quit: %zu AI tasks still running, leaving without them\n", ai_tasks::busy_workers());
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace quilmark::startup

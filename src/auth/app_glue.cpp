// The account state inside the running application.
#include "auth/auth.hpp"
#include "core/quit.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "running/running.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::auth {

namespace {

// Brings the account section forward unless a capture, recording,
// scrolling capture or collection is under way, or the application is
// quitting (main thread).
void show_account_page(shell::App& app) {
    if (quit::requested() || !app.has_state<AppState>()) return;
    AppState& s = app.state<AppState>();
    if (running::anything_running(s)) return;
    (void)windows_mgr::show_settings(app, "account");
}

}  // namespace

std::shared_ptr<AuthState> make_app_state(shell::App& app) {
    Config config = load_config();
    std::shared_ptr<SecretStore> store;
    if (config.configured()) store = make_keyring_store(config.project_ref);
    AuthHooks hooks;
    hooks.emit_changed = [&app] { app.emit("quilmark://auth-changed", "null"); };
    hooks.show_login = [&app]() -> Status {
        // The capture ends: parking alone would keep it busy.
        windows_mgr::close_capture_overlays(app);
        return windows_mgr::show_settings(app, "account");
    };
    hooks.show_account_page = [&app] { mainloop::post([&app] { show_account_page(app); }); };
    return std::make_shared<AuthState>(std::move(config), std::move(store), std::move(hooks));
}

Result<Authorization> authorize_request(shell::App& app, const std::optional<std::string>& expected_owner) {
    return authorize_request(app.state<AuthState>(), expected_owner);
}

Result<std::string> require_signed_in(shell::App& app) { return require_signed_in(app.state<AuthState>()); }

std::optional<Identity> try_identity(shell::App& app) {
    if (!app.has_state<AuthState>()) return std::nullopt;
    return try_identity(app.state<AuthState>());
}

void restore_thread_main(shell::App& app) {
    // A thread of the runtime: quitting waits for it before the state goes.
    AuthState* state = &app.state<AuthState>();
    // From now until the restore ends the guard answers "restoring" rather
    // than "sign in first".
    state->restoring.store(true);
    try {
        app.runtime().spawn_thread([state] { restore_session(*state); });
    } catch (...) {
        state->restoring.store(false);
        throw;
    }
}

}  // namespace quilmark::auth

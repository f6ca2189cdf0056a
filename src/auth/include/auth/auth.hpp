#pragma once
// The signed-in account: the state shared by every account operation, the
// in-memory session, the identity readers the rest of the application uses
// before account-bound work, and the session restore at start.
//
// Every account operation holds AuthState::mutex from start to end. The
// telemetry identity only tries it; the sign-in guard waits for it, up to
// the time one refresh may take, except while the start-up restore runs.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/config.hpp"
#include "auth/secret_store.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::auth {

// An instant on the clock that keeps counting while the machine sleeps
// (CLOCK_BOOTTIME), so that expiry times are wall durations.
using Instant = std::chrono::nanoseconds;
Instant boot_now();

// The signed-in user as the pages receive it: {id, address, provider}.
struct AccountUser {
    std::string id;
    std::string address;
    std::string provider;
    bool operator==(const AccountUser&) const = default;
};

struct AuthSession {
    std::string user_id;
    std::string email;
    std::string provider;  // "google" or "email"
    std::string access_token;
    Instant expires_at{};
};

struct PendingAuthFlow {
    std::string email;
    Instant expires_at{};
};

struct RecoveryGrant {
    std::string access_token;
    std::string user_id;
    Instant expires_at{};
};

// The running Google attempt and the ids of cancelled ones; its own lock,
// taken after AuthState::mutex when both are needed.
struct GoogleAttempt {
    std::string attempt_id;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};
struct GoogleState {
    std::mutex lock;
    std::optional<GoogleAttempt> running;
    std::deque<std::string> cancelled_ids;  // oldest first, at most 64
};

// What the state reaches outside itself: the clock, the event, and the
// windows the guard opens. Tests replace them.
struct AuthHooks {
    std::function<Instant()> clock = boot_now;
    // Announces quilmark://auth-changed; failures are ignored.
    std::function<void()> emit_changed = [] {};
    // Ends the capture (closing its overlays) and shows the settings window
    // at "account"; its failure is the guard's answer.
    std::function<Status()> show_login = [] { return Status{}; };
    // Brings the account section forward after a Google sign-in (main thread).
    std::function<void()> show_account_page = [] {};
};

struct AuthState {
    AuthState(Config config, std::shared_ptr<SecretStore> store, AuthHooks hooks = {});

    const Config config;
    const std::shared_ptr<SecretStore> store;
    const AuthHooks hooks;

    const std::shared_ptr<GoogleState> google = std::make_shared<GoogleState>();

    // Set while the restore at start-up has not ended (not guarded).
    std::atomic<bool> restoring{false};

    // Guards everything below.
    std::timed_mutex mutex;
    std::optional<AuthSession> session;
    std::optional<PendingAuthFlow> signup_flow;
    std::optional<PendingAuthFlow> recovery_flow;
    std::optional<RecoveryGrant> recovery_grant;
    std::optional<Instant> next_send_at;
    std::map<std::string, Instant> send_cooldowns;

    Instant now() const { return hooks.clock(); }
    // signup_flow, recovery_flow and recovery_grant become absent.
    void clear_pending_flows();
};

// The message of an action that finds the state being restored.
inline constexpr const char* kRestoring = "正在恢复登录，请稍后再试";
inline constexpr const char* kSignInFirst = "请先在设置的账户页登录，再使用 AI 整理";
inline constexpr const char* kWrongOwner = "请登录此任务所属的账户后继续处理";

// The caller holds state.mutex. The session when good for more than 60 s,
// else a refresh from the stored token: a user, none (signed out) or an
// account error code.
Result<std::optional<AccountUser>> current_session(AuthState& state);

struct Authorization {
    std::string user_id;
    std::string access_token;
};
// The access-token getter for the AI service client: waits for the lock.
Result<Authorization> authorize_request(AuthState& state, const std::optional<std::string>& expected_owner);
Result<Authorization> authorize_request(shell::App& app, const std::optional<std::string>& expected_owner);

// The message of the guard when the lock stays held longer than a refresh
// can take.
inline constexpr const char* kSignInUnverified = "暂时无法验证登录，请检查网络后继续处理";
// How long the guard waits for an account operation in progress: the time
// limit of one request to the sign-in service.
std::chrono::milliseconds guard_wait();

// The guard before account-bound actions. Answers the user id; kRestoring
// while the restore at start-up runs and nobody is signed in yet (without
// waiting for it); LoginRequired after showing the account section. Any
// other account operation in progress (a token refresh) is waited for, up
// to `wait`, then kSignInUnverified.
Result<std::string> require_signed_in(AuthState& state, std::chrono::milliseconds wait = guard_wait());
Result<std::string> require_signed_in(shell::App& app);

// The identity telemetry attaches: tried once without waiting, never
// refreshed; present only while the session's expiry lies ahead.
struct Identity {
    std::string user_id;
    std::string access_token;
};
std::optional<Identity> try_identity(AuthState& state);
std::optional<Identity> try_identity(shell::App& app);  // none without AuthState

// The session restore: takes the lock, restores from the secret store,
// announces quilmark://auth-changed, releases the lock.
void restore_session(AuthState& state);
// Starts restore_session on its own thread of the runtime, which quitting
// waits for before the state goes.
void restore_thread_main(shell::App& app);

// The managed state for the application: configuration from the build and
// environment, the system keyring, and hooks wired to the app's windows.
std::shared_ptr<AuthState> make_app_state(shell::App& app);

}  // namespace quilmark::auth

/*
 * Keeps the in-memory session and the keyring's refresh token in step, and implements the
 * lock-holding readers declared for account state. current_session is the hub: it answers from
 * memory while the access token has more than 60 s left, otherwise it trades the stored refresh
 * token for a new pair at the service and keeps it through store_session. The public entry points
 * take AuthState::mutex, either blocking, timed or tried, before touching the session. Each token
 * string is wiped once the copy made from it exists or once it has been sent.
 */
#include "auth/session.hpp"

#include <time.h>

#include <nlohmann/json.hpp>

#include "auth/http.hpp"

namespace quilmark::auth {

using namespace std::chrono_literals;

// CLOCK_BOOTTIME keeps counting through suspend, so a token's lifetime also runs out while the
// machine sleeps.
Instant boot_now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

AuthState::AuthState(Config c, std::shared_ptr<SecretStore> s, AuthHooks h)
    : config(std::move(c)), store(std::move(s)), hooks(std::move(h)) {}

// The grant's access token is zeroed before the optional destroys it; the two e-mail flows hold no
// secrets.
void AuthState::clear_pending_flows() {
    signup_flow.reset();
    recovery_flow.reset();
    if (recovery_grant) wipe(recovery_grant->access_token);
    recovery_grant.reset();
}

namespace {

AccountUser user_of(const AuthSession& s) { return AccountUser{s.user_id, s.email, s.provider}; }

// Zeroes the access token before the optional releases the session.
void drop_session(AuthState& state) {
    if (state.session) wipe(state.session->access_token);
    state.session.reset();
}

}  // namespace

Status require_service(const AuthState& state) {
    if (!state.config.configured() || !state.store) return code_error(kUnavailable);
    return {};
}

Status save_refresh_token(AuthState& state, const std::string& token, bool interactive) {
    // The length is checked first, so an empty or oversized token never reaches the store.
    if (token.empty() || token.size() > kMaxRefreshTokenBytes) return code_error("auth_storage");
    if (!state.store || !state.store->save(token, interactive)) return code_error("auth_storage");
    return {};
}

Status delete_refresh_token(AuthState& state, bool interactive) {
    if (!state.store || !state.store->remove(interactive)) return code_error("auth_storage");
    return {};
}

// Validation comes before any change, so an invalid response leaves the old session in place. A
// refresh token that cannot be saved drops the old session as well, so a failed save leaves memory
// signed out.
Result<AccountUser> store_session(AuthState& state, const TokenResponse& token, bool interactive) {
    if (!validate_token_response(token)) return code_error("auth_response");
    const std::string provider = provider_of(token.user);
    auto saved = save_refresh_token(state, token.refresh_token, interactive);
    if (!saved) {
        drop_session(state);
        return saved.take_error();
    }
    drop_session(state);
    AuthSession s;
    s.user_id = token.user.id;
    s.email = token.user.email.value_or("");
    s.provider = provider;
    s.access_token = token.access_token;
    // Example: expires_in 3600 read at a boot time of 100 s gives expires_at 3700 s.
    s.expires_at = state.now() + std::chrono::seconds(token.expires_in);
    state.session = std::move(s);
    return user_of(*state.session);
}

Result<std::optional<AccountUser>> current_session(AuthState& state) {
    // Example: with expires_at at 1000 s, a call at 939 s answers from memory, while at 940 s 940
    // + 60 is not below 1000 and a refresh runs.
    if (state.session && state.now() + 60s < state.session->expires_at)
        return std::optional<AccountUser>(user_of(*state.session));
    QM_TRY(require_service(state));

    // Read the stored token without ever prompting.
    SecretStore::ReadResult read = state.store->read(false);
    if (read.outcome == SecretStore::Outcome::NotFound) {
        drop_session(state);
        return std::optional<AccountUser>();
    }
    // Failed, for example an unreachable service or a locked item, is a storage error rather than
    // a sign-out; the session is left as it was.
    if (read.outcome != SecretStore::Outcome::Ok) return code_error("auth_storage");

    // The token lives in read.value, then in the JSON node, then in the dumped text, then in
    // req.body. Each copy is wiped once the next one exists, and req.body is wiped after sending.
    nlohmann::json body = {{"refresh_token", read.value}};
    wipe(read.value);
    std::string text = body.dump();
    wipe(body["refresh_token"].get_ref<std::string&>());
    HttpRequest req = service_request("POST", state.config.base_url, "/token?grant_type=refresh_token",
                                      state.config.publishable_key, text, std::nullopt);
    wipe(text);
    auto response = perform(req);
    wipe(*req.body);
    if (!response) return code_error("auth_network");

    // These statuses mean the refresh token was refused: memory and the keyring item are cleared
    // and the answer is signed out, unless the deletion fails, which is reported instead.
    if (response->status == 400 || response->status == 401 || response->status == 403) {
        drop_session(state);
        auto deleted = delete_refresh_token(state, false);
        if (!deleted) return deleted.take_error();
        return std::optional<AccountUser>();
    }
    // Other non-2xx replies: 429 and 500-599 go through check_status, the rest become
    // auth_expired. None of them changes the session.
    if (auto code = check_status(response->status, "auth_expired")) return code_error(*code);
    auto token = read_token_response(response->body);
    wipe(response->body);
    if (!token) return code_error("auth_response");
    // No prompt is allowed here, because a refresh runs without the user acting.
    auto user = store_session(state, *token, false);
    if (!user) return user.take_error();
    return std::optional<AccountUser>(std::move(*user));
}

Result<std::optional<AccountUser>> session_blocking(AuthState& state) {
    std::lock_guard lock(state.mutex);
    return current_session(state);
}

// Waits for the lock without a limit, unlike require_signed_in. A signed-out result announces a
// change before answering kSignInFirst.
Result<Authorization> authorize_request(AuthState& state, const std::optional<std::string>& expected_owner) {
    std::lock_guard lock(state.mutex);
    auto current = current_session(state);
    if (!current) return current.take_error();
    if (!*current) {
        state.hooks.emit_changed();
        return AppError::msg(kSignInFirst);
    }
    // The owner is compared after any refresh, so it is checked against the session whose token is
    // handed out.
    if (expected_owner && *expected_owner != state.session->user_id) return AppError::msg(kWrongOwner);
    return Authorization{state.session->user_id, state.session->access_token};
}

// Example: the default total_timeout_s of 20 gives 20000 ms.
std::chrono::milliseconds guard_wait() { return std::chrono::seconds(HttpRequest{}.total_timeout_s); }

// Tries the lock first without waiting. Only when it is busy does restoring decide between
// answering kRestoring at once and waiting up to `wait`.
Result<std::string> require_signed_in(AuthState& state, std::chrono::milliseconds wait) {
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (state.restoring.load()) return AppError::msg(kRestoring);
        if (!lock.try_lock_for(wait)) return AppError::msg(kSignInUnverified);
    }
    std::optional<std::string> user_id;
    if (state.session) user_id = state.session->user_id;
    // Released before show_login, so the window hook runs without the account lock held.
    lock.unlock();
    if (user_id) return *user_id;
    // The restore has not taken the lock yet, or has just let it go.
    if (state.restoring.load()) return AppError::msg(kRestoring);
    auto shown = state.hooks.show_login();
    if (!shown) return shown.take_error();
    return AppError::login_required();
}

// A busy lock gives no identity instead of a wait, and an expired session is never refreshed here.
std::optional<Identity> try_identity(AuthState& state) {
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !state.session) return std::nullopt;
    if (!(state.session->expires_at > state.now())) return std::nullopt;
    return Identity{state.session->user_id, state.session->access_token};
}

// The result of current_session is dropped: the restore only fills the session when a stored token
// works. restoring is cleared while the lock is still held, so a guard that takes the lock
// afterwards sees it false.
void restore_session(AuthState& state) {
    std::lock_guard lock(state.mutex);
    (void)current_session(state);
    state.restoring.store(false);
    state.hooks.emit_changed();
}

// The keyring item goes first, with prompts allowed; if it cannot be removed, nothing else
// changes. The session is cleared and announced before the network call, so the device is signed
// out even when logout fails.
Status sign_out_blocking(AuthState& state) {
    std::lock_guard lock(state.mutex);
    QM_TRY(delete_refresh_token(state, true));
    state.clear_pending_flows();
    std::optional<AuthSession> old = std::move(state.session);
    state.session.reset();
    state.hooks.emit_changed();
    if (!old) return {};
    auto response = perform(service_request("POST", state.config.base_url, "/logout?scope=local",
                                            state.config.publishable_key, std::nullopt, old->access_token));
    wipe(old->access_token);
    if (!response) return code_error("auth_network");
    // 401 counts as done, since the service no longer accepts that token.
    if ((response->status >= 200 && response->status < 300) || response->status == 401) return {};
    return code_error("auth_logout");
}

}  // namespace quilmark::auth

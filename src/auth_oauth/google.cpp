/*
 * Runs a Google sign-in: it checks the service's settings that Google is enabled, opens a loopback
 * listener and sends the browser to the authorize address with a PKCE challenge. It then waits for
 * the callback's code and exchanges it, with the verifier, for tokens that become the session.
 * GoogleState, under its own lock, holds the one running attempt and a bounded list of cancelled
 * ids. begin_attempt must register an attempt before google_sign_in_blocking runs it, and both
 * cancel paths set the attempt's shared flag and clear running. The flow checks that flag between
 * steps and stores the session only if the same attempt is still running.
 */
#include "auth_oauth/google.hpp"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "auth/config.hpp"
#include "auth/http.hpp"
#include "auth/session.hpp"
#include "auth_oauth/listener.hpp"

namespace quilmark::auth_oauth {

using auth::code_error;
using nlohmann::json;

bool open_browser(const std::string& url) {
    GError* error = nullptr;
    // Any GError is freed unread; only the success flag is answered.
    gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
}

Result<std::string> new_code_verifier() {
    std::string verifier = random_hex_uuid() + random_hex_uuid() + random_hex_uuid();
    // Catches a random_hex_uuid that came back empty: three 32-digit parts make 96.
    if (verifier.size() != 96) return code_error("auth_response");
    return verifier;
}

std::string code_challenge(const std::string& verifier) { return sha256_base64(verifier, true); }

Result<std::string> authorize_url(const std::string& base_url, const std::string& redirect, const std::string& verifier) {
    if (!auth::acceptable_base_url(base_url)) return code_error("auth_response");
    // Never an authorize address without its challenge.
    const std::string challenge = code_challenge(verifier);
    if (verifier.empty() || challenge.empty()) return code_error("auth_response");
    std::string url = base_url + "/authorize?";
    // The pairs keep this fixed order, and each key and value is form-encoded.
    const std::pair<const char*, std::string> pairs[] = {
        {"provider", "google"},
        {"redirect_to", redirect},
        {"code_challenge", challenge},
        {"code_challenge_method", "s256"},
        {"scopes", "openid email profile"},
        {"prompt", "select_account"},
    };
    bool first = true;
    for (const auto& [k, v] : pairs) {
        if (!first) url += "&";
        first = false;
        url += form_encode(k) + "=" + form_encode(v);
    }
    return url;
}

void remember_cancelled_attempt(GoogleState& google, const std::string& attempt_id) {
    // Uses a linear scan and ignores duplicates. Example: remembering a 65th distinct id drops the
    // oldest one.
    for (const auto& id : google.cancelled_ids)
        if (id == attempt_id) return;
    google.cancelled_ids.push_back(attempt_id);
    while (google.cancelled_ids.size() > 64) google.cancelled_ids.pop_front();
}

void cancel_pending_attempt(AuthState& state) {
    std::lock_guard lock(state.google->lock);
    if (!state.google->running) return;
    // running is emptied before the flag is set, so run_flow's final still_running check fails.
    // Remembering the id makes a later begin_attempt with it fail.
    GoogleAttempt attempt = std::move(*state.google->running);
    state.google->running.reset();
    attempt.cancel->store(true);
    remember_cancelled_attempt(*state.google, attempt.attempt_id);
}

Result<GoogleAttempt> begin_attempt(AuthState& state, const std::string& attempt_id) {
    if (!auth::is_uuid(attempt_id)) return code_error("auth_response");
    std::lock_guard lock(state.google->lock);
    // A cancel that arrives before the sign-in command still wins, because its id is refused here.
    for (const auto& id : state.google->cancelled_ids)
        if (id == attempt_id) return code_error("auth_oauth_canceled");
    if (state.google->running) return code_error("auth_oauth_busy");
    GoogleAttempt attempt;
    attempt.attempt_id = attempt_id;
    // The copy kept in running and the one returned share the same cancel pointer, so setting
    // either flag is seen by both.
    state.google->running = attempt;
    return attempt;
}

Result<bool> cancel_attempt(AuthState& state, const std::string& attempt_id, bool try_only) {
    if (!auth::is_uuid(attempt_id)) return code_error("auth_response");
    std::unique_lock lock(state.google->lock, std::defer_lock);
    if (try_only) {
        if (!lock.try_lock()) return false;
    } else {
        lock.lock();
    }
    // The id is remembered even when it is not the running one.
    remember_cancelled_attempt(*state.google, attempt_id);
    if (state.google->running && state.google->running->attempt_id == attempt_id) {
        state.google->running->cancel->store(true);
        state.google->running.reset();
    }
    return true;
}

namespace {

Result<AccountUser> run_flow(AuthState& state, const GoogleAttempt& attempt, const BrowserOpener& browser,
                             std::chrono::milliseconds callback_wait) {
    auto cancelled = [&] { return attempt.cancel->load(); };
    auto canceled_error = [] { return code_error("auth_oauth_canceled"); };
    if (cancelled()) return canceled_error();
    {
        // AuthState::mutex is held only to check the service and clear pending e-mail flows; the
        // requests below run without it.
        std::lock_guard lock(state.mutex);
        QM_TRY(auth::require_service(state));
        state.clear_pending_flows();
    }
    auto settings_req = auth::service_request("GET", state.config.base_url, "/settings", state.config.publishable_key,
                                              std::nullopt, std::nullopt);
    settings_req.connect_timeout_s = 4;
    settings_req.total_timeout_s = 15;
    auto settings = auth::perform(settings_req);
    if (!settings) return code_error("auth_network");
    // check_status gives a code only for a failing status, using "auth_oauth_unavailable" as the
    // fallback.
    if (auto code = auth::check_status(settings->status, "auth_oauth_unavailable")) return code_error(*code);
    json body = json::parse(settings->body, nullptr, false);
    if (body.is_discarded()) return code_error("auth_response");
    // Google counts as enabled only when external.google is the boolean true; absent, non-boolean
    // or false all answer "auth_oauth_unavailable".
    const json* google = nullptr;
    if (body.is_object() && body.contains("external") && body["external"].is_object() &&
        body["external"].contains("google"))
        google = &body["external"]["google"];
    if (!google || !google->is_boolean() || !google->get<bool>()) return code_error("auth_oauth_unavailable");
    if (cancelled()) return canceled_error();

    auto listener = open_callback_listener();
    if (!listener) return listener.take_error();
    auto made = new_code_verifier();
    if (!made) return made.take_error();
    std::string verifier = std::move(*made);
    if (cancelled()) return canceled_error();
    const std::string redirect = "http://" + listener->bound_address() + listener->callback_path();
    auto url = authorize_url(state.config.base_url, redirect, verifier);
    if (!url) return url.take_error();
    if (!browser(*url)) return code_error("auth_oauth_browser");
    // await_callback also watches the cancel flag, so a cancel ends the wait early.
    auto code = await_callback(*listener, *attempt.cancel, callback_wait);
    {
        // The listener closes here, whatever the outcome.
        CallbackListener closing(std::move(*listener));
    }
    // The code's error is checked only after the listener is closed.
    if (!code) return code.take_error();
    if (cancelled()) return canceled_error();

    std::string exchange_body = json{{"auth_code", *code}, {"code_verifier", verifier}}.dump();
    // The code and verifier are wiped once placed in the body, and the body and the request's body
    // are wiped after the request is sent.
    auth::wipe(*code);
    auth::wipe(verifier);
    auto req = auth::service_request("POST", state.config.base_url, "/token?grant_type=pkce",
                                     state.config.publishable_key, exchange_body, std::nullopt);
    req.connect_timeout_s = 4;
    req.total_timeout_s = 15;
    auto exchanged = auth::perform(req);
    auth::wipe(exchange_body);
    auth::wipe(*req.body);
    if (!exchanged) return code_error("auth_network");
    if (auto c = auth::check_status(exchanged->status, "auth_oauth_exchange")) return code_error(*c);
    auto token = auth::read_token_response(exchanged->body);
    auth::wipe(exchanged->body);
    if (!token) return code_error("auth_response");

    // The lock order here is AuthState::mutex first, then the Google lock.
    std::unique_lock lock(state.mutex);
    Result<AccountUser> user = code_error("auth_oauth_canceled");
    {
        std::lock_guard glock(state.google->lock);
        // Comparing the cancel pointer as well as the id ties the check to this exact attempt, not
        // just to a reused id.
        const bool still_running = state.google->running &&
                                   state.google->running->attempt_id == attempt.attempt_id &&
                                   state.google->running->cancel == attempt.cancel;
        // Otherwise user keeps "auth_oauth_canceled".
        if (!cancelled() && still_running) user = auth::store_session(state, *token, true);
    }
    if (!user) return user;
    state.clear_pending_flows();
    // The hooks run after the mutex is released.
    lock.unlock();
    state.hooks.emit_changed();
    state.hooks.show_account_page();
    return user;
}

}  // namespace

Result<AccountUser> google_sign_in_blocking(AuthState& state, const GoogleAttempt& attempt,
                                            const BrowserOpener& browser, std::chrono::milliseconds callback_wait) {
    Result<AccountUser> out = code_error("auth_network");
    // Success, error and exception all reach the reset below, which frees running for the next
    // begin_attempt.
    try {
        out = run_flow(state, attempt, browser, callback_wait);
    } catch (...) {
        out = code_error("auth_network");
    }
    std::lock_guard lock(state.google->lock);
    // An attempt registered after this one was cancelled has a different cancel pointer and is
    // left alone.
    if (state.google->running && state.google->running->cancel == attempt.cancel) state.google->running.reset();
    return out;
}

}  // namespace quilmark::auth_oauth

/*
 * Implements the e-mail account commands: password sign-in, sign-up by code, resending the code,
 * verifying it, password recovery and reset, and cancelling. Each *_blocking command holds
 * AuthState::mutex for its whole run and first checks that a service is configured. auth_request
 * performs one JSON request and maps failures to account codes through error_code_for. The pending
 * flows in AuthState set the order: sign-up, or an unconfirmed sign-in, sets signup_flow for
 * resend and verify_signup; send_recovery sets recovery_flow; verify_recovery turns it into
 * recovery_grant; reset_password uses up the grant.
 */
#include "auth_flows/flows.hpp"

#include "auth/http.hpp"
#include "auth/session.hpp"

namespace quilmark::auth_flows {

using namespace std::chrono_literals;
using auth::code_error;
using nlohmann::json;

// 429 and any status from 500 up decide first. Otherwise a known error_code in the body is mapped,
// and an unknown or unparsable body gives failure_code. Example: 422 with error_code weak_password
// gives auth_password_policy.
std::string error_code_for(long status, const std::string& body, const std::string& failure_code) {
    if (status == 429) return "auth_rate_limit";
    if (status >= 500) return "auth_network";
    json v = json::parse(body, nullptr, false);
    if (!v.is_discarded() && v.is_object()) {
        auto ec = v.find("error_code");
        if (ec != v.end() && ec->is_string()) {
            const auto& c = ec->get_ref<const std::string&>();
            if (c == "weak_password") return "auth_password_policy";
            if (c == "same_password") return "auth_password_same";
            if (c == "email_not_confirmed") return "auth_unconfirmed";
            if (c == "over_request_rate_limit" || c == "over_email_send_rate_limit") return "auth_rate_limit";
        }
    }
    return failure_code;
}

// 204 answers JSON null, and any other 2xx body must parse as JSON or the answer is auth_response.
// The request text and its copy in req are wiped after sending.
Result<json> auth_request(const AuthState& state, const std::string& method, const std::string& path,
                          const json& body, const std::optional<std::string>& bearer,
                          const std::string& failure_code) {
    std::string text = body.dump();
    auto req = auth::service_request(method, state.config.base_url, path, state.config.publishable_key, text, bearer);
    auto response = auth::perform(req);
    auth::wipe(text);
    auth::wipe(*req.body);
    if (!response) return code_error("auth_network");
    const long st = response->status;
    if (st == 204) return json(nullptr);
    if (st >= 200 && st < 300) {
        json v = json::parse(response->body, nullptr, false);
        auth::wipe(response->body);
        if (v.is_discarded()) return code_error("auth_response");
        return v;
    }
    return code_error(error_code_for(st, response->body, failure_code));
}

Result<auth::TokenResponse> verify_otp(const AuthState& state, const std::string& address, const std::string& code,
                                       const std::string& type) {
    // Codes are 6 to 10 ASCII digits, checked before any request: "12345" or "12a456" gives
    // auth_code without contacting the service.
    if (code.size() < 6 || code.size() > 10) return code_error("auth_code");
    for (char c : code)
        if (c < '0' || c > '9') return code_error("auth_code");
    auto reply = auth_request(state, "POST", "/verify", json{{"email", address}, {"token", code}, {"type", type}},
                              std::nullopt, "auth_code");
    if (!reply) return reply.take_error();
    auto token = auth::read_token_response(*reply);
    // The reply is read and validated here, so callers get only a complete, checked token.
    if (!token || !auth::validate_token_response(*token)) return code_error("auth_response");
    return std::move(*token);
}

Result<AccountUser> sign_in_blocking(AuthState& state, const std::string& email, const std::string& password) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto run = [&]() -> Result<AccountUser> {
        auto address = check_email(email);
        if (!address) return address.take_error();
        QM_TRY(check_password(password, false));
        auto reply = auth_request(state, "POST", "/token?grant_type=password",
                                  json{{"email", *address}, {"password", password}}, std::nullopt,
                                  "auth_credentials");
        if (!reply) {
            // An unconfirmed account starts a sign-up flow for the address, after clearing the
            // other pending flows, so the code can be entered next.
            if (reply.error().payload() == "auth_unconfirmed") {
                state.clear_pending_flows();
                state.signup_flow = start_pending_flow(state, *address);
            }
            return reply.take_error();
        }
        auto token = auth::read_token_response(*reply);
        if (!token || !auth::validate_token_response(*token)) return code_error("auth_response");
        // Prompting is allowed because the user started this sign-in.
        auto user = auth::store_session(state, *token, true);
        if (!user) return user.take_error();
        // Pending flows are cleared only after the session has been stored.
        state.clear_pending_flows();
        state.hooks.emit_changed();
        return user;
    };
    return run();
}

Status sign_up_blocking(AuthState& state, const std::string& email, const std::string& password) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto address = check_email(email);
    if (!address) return address.take_error();
    QM_TRY(check_password(password, true));
    QM_TRY(check_send_cooldown(state, *address));
    // Flows are cleared before the request, so a failed send also leaves no pending flow.
    state.clear_pending_flows();
    auto reply =
        auth_request(state, "POST", "/signup", json{{"email", *address}, {"password", password}}, std::nullopt, "auth_send");
    if (!reply) return reply.take_error();
    // A reply carrying a session means the service signed the user in without confirmation. That
    // reply is refused as auth_confirmation_required, and no session is stored.
    if (reply->is_object() &&
        (reply->contains("access_token") || (reply->contains("session") && !(*reply)["session"].is_null())))
        return code_error("auth_confirmation_required");
    auto id = signup_user_id(*reply);
    if (!id || !auth::is_uuid(*id)) return code_error("auth_response");
    state.signup_flow = start_pending_flow(state, *address);
    return {};
}

Status resend_signup_blocking(AuthState& state, const std::string& email) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto address = check_email(email);
    if (!address) return address.take_error();
    QM_TRY(check_pending_flow(state, state.signup_flow, *address, false));
    QM_TRY(check_send_cooldown(state, *address));
    auto reply = auth_request(state, "POST", "/resend", json{{"email", *address}, {"type", "signup"}}, std::nullopt,
                              "auth_send");
    if (!reply) return reply.take_error();
    // Each successful resend replaces signup_flow with a new one for the address.
    state.signup_flow = start_pending_flow(state, *address);
    return {};
}

Result<AccountUser> verify_signup_blocking(AuthState& state, const std::string& email, const std::string& code) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto address = check_email(email);
    if (!address) return address.take_error();
    QM_TRY(check_pending_flow(state, state.signup_flow, *address, true));
    auto token = verify_otp(state, *address, code, "email");
    if (!token) return token.take_error();
    // Flows are cleared before storing, so a failed keyring save still ends the code flow.
    state.clear_pending_flows();
    auto user = auth::store_session(state, *token, true);
    if (!user) return user.take_error();
    state.hooks.emit_changed();
    return user;
}

Status send_recovery_blocking(AuthState& state, const std::string& email) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto address = check_email(email);
    if (!address) return address.take_error();
    QM_TRY(check_send_cooldown(state, *address));
    state.clear_pending_flows();
    auto reply = auth_request(state, "POST", "/recover", json{{"email", *address}}, std::nullopt, "auth_send");
    if (!reply) return reply.take_error();
    state.recovery_flow = start_pending_flow(state, *address);
    return {};
}

Status verify_recovery_blocking(AuthState& state, const std::string& email, const std::string& code) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    auto address = check_email(email);
    if (!address) return address.take_error();
    QM_TRY(check_pending_flow(state, state.recovery_flow, *address, true));
    auto token = verify_otp(state, *address, code, "recovery");
    if (!token) return token.take_error();
    // The previous grant's token is zeroed before the grant is replaced.
    if (state.recovery_grant) auth::wipe(state.recovery_grant->access_token);
    state.recovery_grant = auth::RecoveryGrant{
        token->access_token, token->user.id,
        state.now() + std::chrono::seconds(std::min<uint64_t>(token->expires_in, 600))};
    state.recovery_flow.reset();
    return {};
}

Result<bool> reset_password_blocking(AuthState& state, const std::string& password) {
    std::lock_guard lock(state.mutex);
    QM_TRY(auth::require_service(state));
    QM_TRY(check_password(password, true));
    // The password is checked before the grant; a missing or expired grant is auth_recovery.
    if (!state.recovery_grant || !(state.now() < state.recovery_grant->expires_at)) return code_error("auth_recovery");
    auto reply = auth_request(state, "PUT", "/user", json{{"password", password}}, state.recovery_grant->access_token,
                              "auth_reset");
    if (!reply) return reply.take_error();
    auto id = reply->is_object() ? reply->find("id") : reply->end();
    // The updated user must be the one the recovery code was issued for.
    if (!reply->is_object() || id == reply->end() || !id->is_string() ||
        id->get<std::string>() != state.recovery_grant->user_id)
        return code_error("auth_response");
    // The grant is taken out of the state before logout, so its token is wiped whatever logout
    // answers.
    auth::RecoveryGrant grant = std::move(*state.recovery_grant);
    state.recovery_grant.reset();
    state.clear_pending_flows();
    // Global logout ends the account's sessions at the service; the local session and the keyring
    // item are dropped after it.
    auto logout = auth_request(state, "POST", "/logout?scope=global", json::object(), grant.access_token, "auth_logout");
    auth::wipe(grant.access_token);
    const bool had_session = state.session.has_value();
    if (state.session) auth::wipe(state.session->access_token);
    state.session.reset();
    auto deleted = auth::delete_refresh_token(state, true);
    // The device is signed out now: tell the pages when a session was dropped.
    if (had_session) state.hooks.emit_changed();
    // By this point the password change has succeeded. true means the logout and the keyring
    // removal also succeeded, so false does not mean the reset failed.
    return bool(logout) && bool(deleted);
}

// Ends any sign-up or recovery in progress and wipes a recovery grant; the session is untouched.
void cancel_flow_blocking(AuthState& state) {
    std::lock_guard lock(state.mutex);
    state.clear_pending_flows();
}

}  // namespace quilmark::auth_flows

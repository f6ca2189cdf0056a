#pragma once
// The e-mail account operations: password sign-in, sign-up with an e-mailed
// code, resend, password recovery and reset, cancelling a half-done flow.
// Each body takes AuthState::mutex for its whole run, requests included.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "auth/tokens.hpp"

namespace quilmark::auth_flows {

using auth::AccountUser;
using auth::AuthState;

// Local rules (pure; the state ones need the lock held).
Result<std::string> check_email(const std::string& text);
Status check_password(const std::string& text, bool is_new);
Status check_pending_flow(const AuthState& state, const std::optional<auth::PendingAuthFlow>& flow,
                          const std::string& address, bool check_expiry);
Status check_send_cooldown(AuthState& state, const std::string& address);
auth::PendingAuthFlow start_pending_flow(const AuthState& state, const std::string& address);
// The reply's "id", else its user's "id"; none when neither is a text.
std::optional<std::string> signup_user_id(const nlohmann::json& reply);

// The request routine of the flows: base URL + path, apikey, JSON body,
// optional bearer; 204 answers null; errors map to account codes.
Result<nlohmann::json> auth_request(const AuthState& state, const std::string& method, const std::string& path,
                                    const nlohmann::json& body, const std::optional<std::string>& bearer,
                                    const std::string& failure_code);
// The code must be 6-10 ASCII digits; POST /verify; a valid token response.
Result<auth::TokenResponse> verify_otp(const AuthState& state, const std::string& address, const std::string& code,
                                       const std::string& type);
// The answer's code for a JSON error status (body may be non-JSON).
std::string error_code_for(long status, const std::string& body, const std::string& failure_code);

// Bodies.
Result<AccountUser> sign_in_blocking(AuthState& state, const std::string& email, const std::string& password);
Status sign_up_blocking(AuthState& state, const std::string& email, const std::string& password);
Status resend_signup_blocking(AuthState& state, const std::string& email);
Result<AccountUser> verify_signup_blocking(AuthState& state, const std::string& email, const std::string& code);
Status send_recovery_blocking(AuthState& state, const std::string& email);
Status verify_recovery_blocking(AuthState& state, const std::string& email, const std::string& code);
// Answers sessionsCleared.
Result<bool> reset_password_blocking(AuthState& state, const std::string& password);
void cancel_flow_blocking(AuthState& state);

}  // namespace quilmark::auth_flows

#pragma once
// Google sign-in through the hosted service with PKCE (S256) and a loopback
// callback. One attempt runs at a time; the page names it with its own id.
#include <functional>
#include <string>

#include "auth/auth.hpp"
#include "auth/tokens.hpp"

namespace quilmark::auth_oauth {

using auth::AccountUser;
using auth::AuthState;
using auth::GoogleAttempt;
using auth::GoogleState;

// Opens the URL in the desktop's browser without waiting for it; false when
// it cannot be started.
using BrowserOpener = std::function<bool(const std::string& url)>;
bool open_browser(const std::string& url);  // the desktop's default handler (GIO)

// Three random UUIDs as 96 hexadecimal digits, from libsodium's generator;
// "auth_response" when that cannot start.
Result<std::string> new_code_verifier();
// Base64url (no padding) of the verifier's SHA-256.
std::string code_challenge(const std::string& verifier);
// base URL + "/authorize" with the query pairs; "auth_response" when the
// base URL does not parse or there is no verifier or challenge.
Result<std::string> authorize_url(const std::string& base_url, const std::string& redirect, const std::string& verifier);

// Appends the id unless present, then keeps the newest 64. Lock held.
void remember_cancelled_attempt(GoogleState& google, const std::string& attempt_id);
// Used by the e-mail account commands: ends the running attempt.
void cancel_pending_attempt(AuthState& state);

// Registers an attempt: "auth_response" (not a UUID), "auth_oauth_canceled"
// (cancelled id) or "auth_oauth_busy".
Result<GoogleAttempt> begin_attempt(AuthState& state, const std::string& attempt_id);
// The flow, blocking (up to about 300 s); clears `running` when it ends.
Result<AccountUser> google_sign_in_blocking(AuthState& state, const GoogleAttempt& attempt,
                                            const BrowserOpener& browser,
                                            std::chrono::milliseconds callback_wait = std::chrono::seconds(300));
// The command's cancel: "auth_response" for an id that is not a UUID.
// `try_only`: give up (answer false) when the Google lock is held.
Result<bool> cancel_attempt(AuthState& state, const std::string& attempt_id, bool try_only);

}  // namespace quilmark::auth_oauth

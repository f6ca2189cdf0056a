#pragma once
// The steps of the session shared by the account flows. The caller holds
// AuthState::mutex.
#include <string>

#include "auth/auth.hpp"
#include "auth/tokens.hpp"

namespace quilmark::auth {

// Validates the token response, saves its refresh token and replaces the
// in-memory session. A failed save signs out ("auth_storage").
Result<AccountUser> store_session(AuthState& state, const TokenResponse& token, bool interactive);

// The item written whole: empty or over 2560 bytes is "auth_storage".
Status save_refresh_token(AuthState& state, const std::string& token, bool interactive);
// Absent counts as done.
Status delete_refresh_token(AuthState& state, bool interactive);

// Nothing configured: every account operation answers kUnavailable.
Status require_service(const AuthState& state);

// The e-mail account commands and the page's session query (bodies run with
// the lock held).
Result<std::optional<AccountUser>> session_blocking(AuthState& state);
Status sign_out_blocking(AuthState& state);

}  // namespace quilmark::auth

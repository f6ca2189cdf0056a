#pragma once
// The account commands of the pages: auth_session, the e-mail flows,
// auth_sign_out, auth_google_sign_in and auth_google_cancel.
#include "commands/registry.hpp"

namespace quilmark::auth_oauth {

void register_account_commands(commands::Registry& registry);

}  // namespace quilmark::auth_oauth

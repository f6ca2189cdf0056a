#pragma once
// The credits section's commands: account_credits (the balance document as
// the service sent it) and open_credit_checkout (quantity: the pack; opens
// the payment page in the desktop's browser). Both wait on the network, so
// they run on the blocking pool.
#include <cstdint>
#include <functional>
#include <string>

#include "commands/registry.hpp"

namespace quilmark::auth {
struct AuthState;
}

namespace quilmark::credit_checkout {

// Hands a URL to the desktop's default handler; false when that fails.
using PageOpener = std::function<bool(const std::string& url)>;
// The desktop's default handler for the address, as the account's browser
// sign-in opens its page; no shell in between.
bool open_checkout_page(const std::string& url);

// The bodies, on the calling thread.
Result<commands::Reply> account_credits(auth::AuthState& auth);
Result<commands::Reply> open_credit_checkout(auth::AuthState& auth, uint32_t quantity, const PageOpener& open_page);

void register_credit_commands(commands::Registry& registry);

}  // namespace quilmark::credit_checkout

/*
 * Exposes two blocking commands that call the credits service through credits_request and turn any
 * thrown exception into a fixed message. A checkout reply is opened only if it is an object whose
 * checkout_url string passes checkout_url_acceptable.
 */
#include "credit_checkout/credit_commands.hpp"

#include "auth/auth.hpp"
#include "auth_oauth/google.hpp"
#include "credit_checkout/checkout_url.hpp"
#include "credit_checkout/credits.hpp"
#include "shell/shell.hpp"

namespace quilmark::credit_checkout {

using commands::Call;
using commands::Kind;
using commands::Reply;

namespace {

// The request, or `lost` when it ended without an answer.
Result<nlohmann::ordered_json> guarded_request(auth::AuthState& auth, RequestKind kind, uint32_t quantity,
                                               const char* lost) {
    // Any exception from the request, of whatever type, becomes the `lost` message, so the command
    // returns a Result instead of throwing.
    try {
        return credits_request(auth, kind, quantity);
    } catch (...) {
        return AppError::msg(lost);
    }
}

}  // namespace

bool open_checkout_page(const std::string& url) { return auth_oauth::open_browser(url); }

Result<Reply> account_credits(auth::AuthState& auth) {
    auto balance = guarded_request(auth, RequestKind::Balance, 0, "额度服务暂不可用");
    if (!balance) return balance.take_error();
    // The balance object goes back to the page as serialized JSON, unchanged.
    return Reply::json(balance->dump());
}

// open_page is passed in, so a caller can open the address some other way; the registered command
// uses the system browser.
Result<Reply> open_credit_checkout(auth::AuthState& auth, uint32_t quantity, const PageOpener& open_page) {
    auto reply = guarded_request(auth, RequestKind::Checkout, quantity, "支付服务暂不可用");
    if (!reply) return reply.take_error();
    const AppError invalid = AppError::msg("支付链接无效");
    if (!reply->is_object()) return invalid;
    auto url = reply->find("checkout_url");
    if (url == reply->end() || !url->is_string()) return invalid;
    const std::string& text = url->get_ref<const std::string&>();
    if (!checkout_url_acceptable(text)) return invalid;
    // The address exactly as received.
    if (!open_page(text)) return AppError::msg("Unable to open checkout");
    return Reply::null();
}

void register_credit_commands(commands::Registry& r) {
    r.add("account_credits", Kind::Blocking,
          [](const Call& c) -> Result<Reply> { return account_credits(c.app->state<auth::AuthState>()); });
    r.add("open_credit_checkout", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        // Only the type is checked here; whether the quantity is an offered pack is checked in
        // credits_request, after sign-in.
        auto quantity = c.arg<uint32_t>("quantity");
        if (!quantity) return quantity.take_error();
        return open_credit_checkout(c.app->state<auth::AuthState>(), *quantity, open_checkout_page);
    });
}

}  // namespace quilmark::credit_checkout

#pragma once
// The two requests to the service's billing endpoints: the balance
// (GET /v1/account/credits) and a checkout for a credit pack
// (POST /v1/billing/checkout). Each call signs with the current session and
// builds its own client; nothing is kept between calls. Blocking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quilmark {
namespace shell {
class App;
}
namespace api {
struct Request;
}
namespace auth {
struct AuthState;
}
}  // namespace quilmark

namespace quilmark::credit_checkout {

enum class RequestKind { Balance = 0, Checkout = 1 };

inline constexpr size_t kCreditsBodyCap = 65536;

// The packs a checkout may ask for: 50, 100, 300, 500 and 1000 images.
bool is_credit_pack(uint32_t quantity);

// "Authorization: Bearer <token>" on a credits request.
api::Request bearer(api::Request request, std::string_view access_token);

// The message for an answer outside 200-299.
std::string status_message(RequestKind kind, long status);

// The balance document or the checkout reply, parsed and otherwise as the
// service sent it. The quantity matters only for a checkout.
Result<nlohmann::ordered_json> credits_request(auth::AuthState& auth, RequestKind kind, uint32_t quantity);
Result<nlohmann::ordered_json> credits_request(shell::App& app, RequestKind kind, uint32_t quantity);

}  // namespace quilmark::credit_checkout

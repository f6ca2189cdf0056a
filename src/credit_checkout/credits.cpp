/*
 * Sends credit balance and checkout requests to the service with the signed-in user's bearer token
 * and client id, and turns the outcome into parsed JSON or a user-facing message chosen by what
 * failed.
 */
#include "credit_checkout/credits.hpp"

#include <system_error>

#include "api/api.hpp"
#include "auth/auth.hpp"
#include "shell/shell.hpp"

namespace quilmark::credit_checkout {

namespace {

constexpr long kConnectTimeoutMs = 8000;
constexpr long kTotalTimeoutMs = 30000;

}  // namespace

// Only these listed quantities can be bought; any other is refused before a request is sent.
bool is_credit_pack(uint32_t quantity) {
    switch (quantity) {
        case 50:
        case 100:
        case 300:
        case 500:
        case 1000: return true;
        default: return false;
    }
}

api::Request bearer(api::Request request, std::string_view access_token) {
    return api::with_bearer(std::move(request), access_token);
}

// 401 means the sign-in has lapsed; 503 has its own message only for checkout, and every other
// failing status shares one generic message.
std::string status_message(RequestKind kind, long status) {
    if (status == 401) return "登录已失效，请重新登录";
    if (status == 503 && kind == RequestKind::Checkout) return "支付服务尚未配置完成";
    return "额度服务暂不可用，请稍后重试";
}

Result<nlohmann::ordered_json> credits_request(auth::AuthState& auth, RequestKind kind, uint32_t quantity) {
    // Whoever is signed in; account errors go to the page as they are.
    auto identity = auth::authorize_request(auth, std::nullopt);
    if (!identity) return identity.take_error();
    auto base = api::service_base_url();
    if (!base) return base.take_error();
    // Checked after sign-in and base URL, so those errors are reported before a bad quantity.
    if (kind == RequestKind::Checkout && !is_credit_pack(quantity)) {
        return AppError::msg("Unsupported image credit pack");
    }

    api::Request request;
    request.connect_timeout_ms = kConnectTimeoutMs;
    request.total_timeout_ms = kTotalTimeoutMs;
    request.body_cap = kCreditsBodyCap;
    if (kind == RequestKind::Balance) {
        request.url = *base + "/v1/account/credits";
    } else {
        request.method = "POST";
        request.url = *base + "/v1/billing/checkout";
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = nlohmann::json{{"quantity", quantity}}.dump();
    }
    request = api::with_client_id(bearer(std::move(request), identity->access_token), identity->user_id);

    long answered_status = 0;
    auto response = api::send(request, answered_status);
    // No status means no HTTP answer came: an unavailable client gets its own message, other
    // failures a connection message.
    if (!response && answered_status == 0) {
        if (response.error().payload() == "HTTP client unavailable") return AppError::msg("无法初始化额度连接");
        return AppError::msg("无法连接额度服务，请稍后重试");
    }
    // A failed send may still carry a status, judged as if the response had arrived; example: a
    // Checkout that failed with 503 reports the checkout-specific 503 message.
    const long status = response ? response->status : answered_status;
    // A refusal is told by its status alone; its body does not matter.
    if (status < 200 || status > 299) return AppError::msg(status_message(kind, status));
    if (!response) return AppError::io(std::make_error_code(std::errc::io_error), response.error().payload());
    if (response->too_large) return AppError::msg("额度响应过大");
    // Parsed without exceptions; text that is not JSON comes back as a discarded value.
    auto value = nlohmann::ordered_json::parse(response->body, nullptr, false);
    if (value.is_discarded()) return AppError::msg("额度响应无效");
    return value;
}

Result<nlohmann::ordered_json> credits_request(shell::App& app, RequestKind kind, uint32_t quantity) {
    return credits_request(app.state<auth::AuthState>(), kind, quantity);
}

}  // namespace quilmark::credit_checkout

#include "credit_checkout/checkout_url.hpp"

#include "core/text.hpp"

namespace quilmark::credit_checkout {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool has_white_space(std::string_view url) {
    for (size_t i = 0; i < url.size();) {
        // Bad UTF-8 reads as U+FFFD, which is not white space, so it does not count here.
        if (text::is_white_space(text::next_code_point(url, i))) return true;
    }
    return false;
}

}  // namespace

std::array<std::string_view, 2> payment_hosts() { return {QUILMARK_CHECKOUT_HOST, QUILMARK_CHECKOUT_HOST_ALT}; }

bool checkout_path_allowed(const api::UrlParts& url) {
    // Each prefix ends in a slash, so /checkoutx or a bare /checkout is refused.
    for (std::string_view prefix : {"/checkout/", "/payment/", "/test/checkout/", "/test/payment/"}) {
        if (starts_with(url.path, prefix)) return true;
    }
    return false;
}

bool checkout_url_acceptable(std::string_view url, const std::array<std::string_view, 2>& hosts) {
    if (url.size() > kCheckoutUrlMax || has_white_space(url)) return false;
    auto parts = api::parse_url(url);
    if (!parts) return false;
    // The scheme as written: the parser lower-cases it.
    if (!starts_with(url, "https://") || parts->scheme != "https") return false;
    bool known_host = false;
    for (std::string_view host : hosts) known_host = known_host || parts->host == host;
    if (!known_host) return false;
    if (parts->has_user || parts->has_password || parts->port) return false;
    return checkout_path_allowed(*parts);
}

bool checkout_url_acceptable(std::string_view url) { return checkout_url_acceptable(url, payment_hosts()); }

}  // namespace quilmark::credit_checkout

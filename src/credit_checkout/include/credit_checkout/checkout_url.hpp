#pragma once
// The payment page's address as the service hands it over, checked before it
// reaches the desktop's browser.
#include <array>
#include <string_view>

#include "api/url.hpp"

namespace quilmark::credit_checkout {

inline constexpr size_t kCheckoutUrlMax = 2048;

// The payment provider's two checkout host names (build settings).
std::array<std::string_view, 2> payment_hosts();

// Whether the path begins with "/checkout/", "/payment/", "/test/checkout/" or
// "/test/payment/" (case-sensitive).
bool checkout_path_allowed(const api::UrlParts& url);

// At most 2,048 bytes, no white space, an absolute https URL on one of the
// hosts, no user name, password or port, and an accepted path. The query and
// the fragment are not looked at.
bool checkout_url_acceptable(std::string_view url, const std::array<std::string_view, 2>& hosts);
bool checkout_url_acceptable(std::string_view url);

}  // namespace quilmark::credit_checkout

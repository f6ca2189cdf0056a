// The payment page's address is checked before the browser sees it; the packs
// and the status texts are fixed tables.
#include <gtest/gtest.h>

#include <string>

#include "credit_checkout/checkout_url.hpp"
#include "credit_checkout/credits.hpp"

namespace quilmark::credit_checkout {
namespace {

// The hosts that checkout_url_acceptable allows. Only an exact match passes: subdomains, suffixes,
// a trailing dot and a bare IP address are all refused.
const std::array<std::string_view, 2> kHosts = {"checkout.example.com", "pay.example.com"};

// Pads the accepted prefix with 'a' until the whole string has n characters. n must be at least
// the prefix's length.
std::string of_length(size_t n) {
    std::string url = "https://checkout.example.com/checkout/";
    url.append(n - url.size(), 'a');
    return url;
}

TEST(CheckoutUrl, AcceptedAndRefusedAddresses) {
    struct Case {
        std::string url;
        bool accepted;
    };
    // Accepted forms are a lowercase https scheme, a listed host with no port or user info, and a
    // path of /checkout/<id> or /payment/<id>, optionally under /test. Query and fragment are
    // allowed. The length limit is 2048 characters. Any white space, including non-ASCII spaces,
    // is refused.
    const Case cases[] = {
        {"https://checkout.example.com/checkout/cs_1", true},
        {"https://pay.example.com/payment/p_1", true},
        {"https://checkout.example.com/test/checkout/cs_1", true},
        {"https://checkout.example.com/test/payment/p_1", true},
        {"https://checkout.example.com/checkout/cs_1?locale=zh&x=%20#frag", true},
        {of_length(2048), true},
        {of_length(2049), false},
        {"http://checkout.example.com/checkout/cs_1", false},
        {"HTTPS://checkout.example.com/checkout/cs_1", false},
        {"https://checkout.example.com:443/checkout/cs_1", false},
        {"https://user@checkout.example.com/checkout/cs_1", false},
        {"https://user:pw@checkout.example.com/checkout/cs_1", false},
        {"https://:pw@checkout.example.com/checkout/cs_1", false},
        {"https://evil.example.com/checkout/cs_1", false},
        {"https://evil.checkout.example.com/checkout/cs_1", false},
        {"https://checkout.example.com.evil.net/checkout/cs_1", false},
        {"https://checkout.example.com./checkout/cs_1", false},
        {"https://93.184.216.34/checkout/cs_1", false},
        {"https://checkout.example.com/checkout", false},
        {"https://checkout.example.com/Checkout/cs_1", false},
        {"https://checkout.example.com/billing/cs_1", false},
        {"https://checkout.example.com/checkout/../admin/", false},
        {"https://checkout.example.com/", false},
        {"https://checkout.example.com/checkout/cs 1", false},
        {"https://checkout.example.com/checkout/cs_1\t", false},
        {"https://checkout.example.com/checkout/cs\u00a01", false},
        {"https://checkout.example.com/checkout/cs\u30001", false},
        {"https://checkout.example.com/checkout/cs\u20281", false},
        {"/checkout/cs_1", false},
        {"checkout.example.com/checkout/cs_1", false},
        {"", false},
    };
    // The failing URL is streamed with each mismatch, so it is clear which case broke.
    for (const auto& c : cases) EXPECT_EQ(checkout_url_acceptable(c.url, kHosts), c.accepted) << c.url;
}

TEST(CreditPacks, OnlyTheFivePacks) {
    // Only the five listed quantities are packs. Neighbours, zero and the largest 32-bit value are
    // all refused.
    for (uint32_t q : {50u, 100u, 300u, 500u, 1000u}) EXPECT_TRUE(is_credit_pack(q)) << q;
    for (uint32_t q : {0u, 1u, 49u, 51u, 200u, 999u, 1001u, 4294967295u}) EXPECT_FALSE(is_credit_pack(q)) << q;
}

TEST(CreditStatus, TextsByKindAndStatus) {
    struct Case {
        RequestKind kind;
        long status;
        const char* text;
    };
    const Case cases[] = {
        {RequestKind::Balance, 401, "登录已失效，请重新登录"},
        {RequestKind::Checkout, 401, "登录已失效，请重新登录"},
        {RequestKind::Balance, 503, "额度服务暂不可用，请稍后重试"},
        {RequestKind::Checkout, 503, "支付服务尚未配置完成"},
        {RequestKind::Balance, 302, "额度服务暂不可用，请稍后重试"},
        {RequestKind::Checkout, 402, "额度服务暂不可用，请稍后重试"},
        {RequestKind::Checkout, 500, "额度服务暂不可用，请稍后重试"},
    };
    // A 401 gives the same text for both kinds, while a 503 gives a different text for each kind.
    // Every other status, including redirects and other 4xx or 5xx codes, falls back to the shared
    // service-unavailable text.
    for (const auto& c : cases) EXPECT_EQ(status_message(c.kind, c.status), c.text) << c.status;
}

}  // namespace
}  // namespace quilmark::credit_checkout

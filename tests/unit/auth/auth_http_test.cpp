// The hosted service's requests: a reply is read up to its cap and no
// further, and a header value with a line break is never sent.
#include <gtest/gtest.h>

#include <string>

#include "auth/http.hpp"
#include "fakes/fake_service.hpp"

namespace quilmark::auth {
namespace {

TEST(AuthHttp, AReplyIsReadUpToItsCapAndNoFurther) {
    fakes::FakeService fake;
    auto get = [&](size_t cap) {
        HttpRequest r = service_request("GET", fake.base_url(), "/elsewhere", "key", std::nullopt, "token");
        r.body_cap = cap;
        return perform(r);
    };
    fake.answer_elsewhere(fakes::Answer(200, std::string(1000, 'a')));
    auto whole = get(1000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), 1000u);
    EXPECT_FALSE(get(999));

    // The default cap: a reply far larger than any the service sends is
    // refused as the transport failing.
    fake.answer_elsewhere(fakes::Answer(200, std::string(kMaxReplyBytes + 1, 'a')));
    EXPECT_FALSE(get(kMaxReplyBytes));
    fake.answer_elsewhere(fakes::Answer(200, std::string(kMaxReplyBytes, 'a')));
    EXPECT_TRUE(get(kMaxReplyBytes));
}

TEST(AuthHttp, ATokenWithALineBreakIsNeverSent) {
    fakes::FakeService fake;
    for (const char* token : {"t\r\nX-Injected: 1", "t\nX-Injected: 1", "t\rX", "t\x7f"}) {
        HttpRequest r = service_request("GET", fake.base_url(), "/elsewhere", "key", std::nullopt, std::string(token));
        EXPECT_FALSE(perform(r)) << token;
    }
    HttpRequest bad_key = service_request("GET", fake.base_url(), "/elsewhere", "k\r\nX-Injected: 1", std::nullopt,
                                          std::nullopt);
    EXPECT_FALSE(perform(bad_key));
    EXPECT_TRUE(fake.received().empty());

    auto fine = perform(service_request("GET", fake.base_url(), "/elsewhere", "key", std::nullopt, "a.b-c_d"));
    ASSERT_TRUE(fine);
    ASSERT_EQ(fake.received().size(), 1u);
    EXPECT_EQ(fake.received()[0].headers["authorization"], "Bearer a.b-c_d");
}

}  // namespace
}  // namespace quilmark::auth

// One request against a local fake: no redirects, the body cap, the headers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/api.hpp"
#include "core/quit.hpp"
#include "fakes/fake_service.hpp"

namespace quilmark::api {
namespace {

// A GET for the fake's styles path with a 5 s total limit and the given body cap.
Request get(const fakes::FakeService& fake, size_t cap) {
    Request r;
    r.url = fake.base_url() + "/v1/content/styles";
    r.total_timeout_ms = 5000;
    r.body_cap = cap;
    return r;
}

// A body of exactly the cap is kept whole; one byte over is still ok() and keeps its status, but
// is marked too_large.
TEST(Http, BodyOfExactlyTheCapIsKeptOneMoreIsTooLarge) {
    fakes::FakeService fake;
    fake.answer_styles({200, std::string(16384, 'a')});
    auto at_cap = send(get(fake, 16384));
    ASSERT_TRUE(at_cap.ok());
    EXPECT_FALSE(at_cap->too_large);
    EXPECT_EQ(at_cap->body.size(), 16384u);

    fake.answer_styles({200, std::string(16385, 'a')});
    auto over = send(get(fake, 16384));
    ASSERT_TRUE(over.ok());
    EXPECT_TRUE(over->too_large);
    EXPECT_EQ(over->status, 200);

    // A 5 MiB body is not kept in full: at most cap + 1 bytes remain.
    fake.answer_styles({200, std::string(5 << 20, 'a')});
    auto huge = send(get(fake, 16384));
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(huge->too_large);
    EXPECT_LE(huge->body.size(), 16385u);
}

// refused_body_cap governs replies with status 402, 503 and 302, while the 200 reply is held to
// body_cap.
TEST(Http, ARefusalsBodyHasItsOwnCap) {
    fakes::FakeService fake;
    Request r = get(fake, 1 << 20);
    r.refused_body_cap = 100;
    fake.answer_styles({200, std::string(5000, 'a')});
    auto ok = send(r);
    ASSERT_TRUE(ok.ok());
    EXPECT_FALSE(ok->too_large);
    EXPECT_EQ(ok->body.size(), 5000u);

    for (int status : {402, 503, 302}) {
        fake.answer_styles({status, std::string(5000, 'a')});
        auto refused = send(r);
        ASSERT_TRUE(refused.ok()) << status;
        EXPECT_TRUE(refused->too_large) << status;
        EXPECT_EQ(refused->status, status);
        EXPECT_LE(refused->body.size(), 101u) << status;
    }
    // A refusal body exactly at its cap is not too large.
    fake.answer_styles({402, std::string(100, 'a')});
    EXPECT_FALSE(send(r)->too_large);
}

// The 302 comes back as the result, and the Location target is never requested.
TEST(Http, RedirectsAreAnsweredNotFollowed) {
    fakes::FakeService fake;
    fake.answer_styles({302, "", "text/plain", {{"Location", fake.base_url() + "/elsewhere"}}});
    auto r = send(get(fake, 100));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
    EXPECT_TRUE(fake.received("/elsewhere").empty());
}

// Headers are appended in call order, so Authorization comes first; the fake stores header names
// in lower case.
TEST(Http, IdentityHeadersInOrderAndRefusedWhenNotHeaderValues) {
    fakes::FakeService fake;
    auto req = with_client_id(with_bearer(get(fake, 100), "tok"), "user-1");
    ASSERT_EQ(req.headers.size(), 2u);
    EXPECT_EQ(req.headers[0].first, "Authorization");
    ASSERT_TRUE(send(req).ok());
    auto got = fake.received("/v1/content/styles");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headers["authorization"], "Bearer tok");
    EXPECT_EQ(got[0].headers["x-client-id"], "user-1");

    // A client id with CR LF makes send fail before anything reaches the fake.
    auto bad = with_client_id(get(fake, 100), "user\r\nX-Evil: 1");
    EXPECT_FALSE(send(bad).ok());
    EXPECT_EQ(fake.received().size(), 1u);  // nothing more was sent
}

// The fake's 1.5 s delay outlasts the 300 ms limit.
TEST(Http, TimeLimitEndsTheRequest) {
    fakes::FakeService fake;
    fake.delay(std::chrono::milliseconds(1500));
    auto r = get(fake, 100);
    r.total_timeout_ms = 300;
    EXPECT_FALSE(send(r).ok());
}

TEST(Http, QueryValuesAreEncoded) {
    EXPECT_EQ(encode_query_value("0.2.38"), "0.2.38");
    // Space, ampersand and equals are percent-encoded; digits and dots are kept.
    EXPECT_EQ(encode_query_value("1.0 beta&x=1"), "1.0%20beta%26x%3D1");
}

// Last of this file: the quit signal stays raised for the process.
TEST(Http, QuittingEndsARequestInFlight) {
    using namespace std::chrono_literals;
    fakes::FakeService fake;
    fake.delay(2500ms);
    auto r = get(fake, 100);
    r.total_timeout_ms = 20000;
    // Quit is requested 200 ms in, while the 2.5 s delay keeps the request open; send must fail
    // well before the delay ends.
    std::thread quitter([] {
        std::this_thread::sleep_for(200ms);
        quit::request();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(r).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    quitter.join();
    // The quit signal is still raised, so a fresh send fails as well.
    EXPECT_FALSE(send(r).ok());  // and nothing starts afterwards
}

}  // namespace
}  // namespace quilmark::api

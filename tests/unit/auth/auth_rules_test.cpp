// The local rules, the error-code tables, token validation, configuration,
// the Google attempt table and the callback judge.
#include <gtest/gtest.h>

#include "auth/config.hpp"
#include "auth/http.hpp"
#include "auth/tokens.hpp"
#include "auth_flows/flows.hpp"
#include "auth_oauth/google.hpp"
#include "auth_oauth/listener.hpp"
#include "memory_store.hpp"

namespace quilmark::auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Turns a Status or Result into "ok" or the error payload, so every table compares one string.
std::string err(const Status& s) { return s ? "ok" : s.error().payload(); }
template <class T>
std::string err(const Result<T>& r) {
    return r ? "ok" : r.error().payload();
}

// The address is trimmed of ASCII and Unicode spaces and keeps its letter case; it needs one "@"
// with text before it, a dot after it, no inner space and at most 254 characters.
TEST(AuthRules, EmailTable) {
    // 242 letters plus the 12 characters of "@example.com" make exactly 254.
    const std::string s254 = std::string(242, 'a') + "@example.com";
    ASSERT_EQ(s254.size(), 254u);
    struct Case {
        std::string in;
        std::string out;  // "" = auth_email
    } cases[] = {
        {"  Ana@Example.com \t", "Ana@Example.com"},
        {"\u3000ana@example.com\u00a0", "ana@example.com"},
        {"@example.com", ""},
        {"ana@example", ""},
        {"ana@ex@ample.com", ""},
        {"an a@example.com", ""},
        {"ana@exa\u2003mple.com", ""},
        {"", ""},
        {"   ", ""},
        {s254, s254},
        {"a" + s254, ""},
    };
    for (const auto& c : cases) {
        auto r = auth_flows::check_email(c.in);
        if (c.out.empty()) {
            EXPECT_EQ(err(r), "auth_email") << c.in;
        } else {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, c.out);
        }
    }
}

// Length counts characters, not bytes: a new password needs 8 to 128, an existing one 1 to 128;
// spaces count and are kept.
TEST(AuthRules, PasswordTable) {
    struct Case {
        std::string pw;
        bool is_new;
        bool ok;
    } cases[] = {
        {"", false, false},          {"x", false, true},           {"1234567", true, false},
        {"12345678", true, true},    {std::string(128, 'p'), true, true},
        {std::string(129, 'p'), false, false},
        {"ñññññññ", true, false},    // 7 characters, 14 bytes
        {"密码密码密码密码", true, true},  // 8 characters
        {" padded ", true, true},    // never trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(err(auth_flows::check_password(c.pw, c.is_new)), c.ok ? "ok" : "auth_password") << c.pw;
}

// Timeline: Ana is sent at 0 s and bob is refused then; bob passes at 5 s. At 15 s Ana in capitals
// is still inside her 60 s, and at 60 s she passes again.
TEST(AuthRules, CooldownsAndFlowExpiry) {
    testing::FakeClock clock;
    // The fake clock drives the state's time through its hooks, so advance moves time without
    // sleeping.
    AuthState state(Config{}, nullptr, AuthHooks{clock.fn()});
    EXPECT_EQ(err(auth_flows::check_send_cooldown(state, "Ana@example.com")), "ok");
    // Any address within 5 s.
    EXPECT_EQ(err(auth_flows::check_send_cooldown(state, "bob@example.com")), "auth_rate_limit");
    clock.advance(5s);
    EXPECT_EQ(err(auth_flows::check_send_cooldown(state, "bob@example.com")), "ok");
    clock.advance(10s);
    // The same address in other letter case within 60 s.
    EXPECT_EQ(err(auth_flows::check_send_cooldown(state, "ANA@EXAMPLE.COM")), "auth_rate_limit");
    clock.advance(45s);
    EXPECT_EQ(err(auth_flows::check_send_cooldown(state, "ana@example.com")), "ok");

    // The flow's address matches without case. When the last argument is true the flow also
    // expires, here after 600 s; when it is false only the address is checked, and an absent flow
    // still fails.
    state.signup_flow = auth_flows::start_pending_flow(state, "Ana@Example.com");
    EXPECT_EQ(err(auth_flows::check_pending_flow(state, state.signup_flow, "ana@example.COM", true)), "ok");
    EXPECT_EQ(err(auth_flows::check_pending_flow(state, state.signup_flow, "eve@example.com", true)), "auth_flow");
    EXPECT_EQ(err(auth_flows::check_pending_flow(state, std::nullopt, "ana@example.com", false)), "auth_flow");
    clock.advance(600s);
    EXPECT_EQ(err(auth_flows::check_pending_flow(state, state.signup_flow, "ana@example.com", true)), "auth_flow");
    EXPECT_EQ(err(auth_flows::check_pending_flow(state, state.signup_flow, "ana@example.com", false)), "ok");
}

// A code must be 6 to 10 ASCII digits; five or eleven digits, a letter or full-width digits fail
// as auth_code.
TEST(AuthRules, CodesAreCheckedBeforeAnyRequest) {
    // No service is reachable at this address: a code that passes would be
    // answered "auth_network".
    AuthState state(Config{"http://127.0.0.1:9/auth/v1", "r", "k"}, nullptr);
    for (const char* bad : {"12345", "12345a", "12345678901", "１２３４５６"})
        EXPECT_EQ(err(auth_flows::verify_otp(state, "a@b.c", bad, "email")), "auth_code") << bad;
    for (const char* good : {"123456", "1234567890"})
        EXPECT_EQ(err(auth_flows::verify_otp(state, "a@b.c", good, "email")), "auth_network") << good;
}

// 429 is always a rate limit, and 503 or an out-of-range 600 is a network error, whatever the body
// says. Otherwise known error_code strings map to their codes, and anything else, including a body
// that is not JSON, a numeric code or a 302, gets the given default.
TEST(AuthRules, ErrorCodeTable) {
    struct Case {
        long status;
        std::string body;
        std::string code;
    } cases[] = {
        {400, R"({"error_code":"weak_password"})", "auth_password_policy"},
        {422, R"({"error_code":"same_password"})", "auth_password_same"},
        {400, R"({"error_code":"email_not_confirmed"})", "auth_unconfirmed"},
        {400, R"({"error_code":"over_request_rate_limit"})", "auth_rate_limit"},
        {400, R"({"error_code":"over_email_send_rate_limit"})", "auth_rate_limit"},
        {429, R"({"error_code":"weak_password"})", "auth_rate_limit"},
        {503, R"({"error_code":"weak_password"})", "auth_network"},
        {600, "", "auth_network"},
        {422, "not json", "auth_send"},
        {400, R"({"error_code":"otp_expired"})", "auth_send"},
        {400, R"({"error_code":7})", "auth_send"},
        {302, "", "auth_send"},
    };
    for (const auto& c : cases) EXPECT_EQ(auth_flows::error_code_for(c.status, c.body, "auth_send"), c.code) << c.status << c.body;

    // 200 passes, 429 is a rate limit and 599 a network error; 600, 402 and 301 return the
    // caller's code.
    EXPECT_EQ(check_status(200, "auth_expired"), std::nullopt);
    EXPECT_EQ(check_status(429, "auth_expired"), "auth_rate_limit");
    EXPECT_EQ(check_status(599, "auth_expired"), "auth_network");
    EXPECT_EQ(check_status(600, "auth_expired"), "auth_expired");
    EXPECT_EQ(check_status(402, "auth_expired"), "auth_expired");
    EXPECT_EQ(check_status(301, "auth_oauth_exchange"), "auth_oauth_exchange");
}

TEST(AuthRules, TokenResponseTable) {
    // make builds a valid reply, and the patch merges over it, so each row changes one field.
    auto make = [](json patch) {
        json t = {{"access_token", "a"},
                  {"refresh_token", "r"},
                  {"expires_in", 3600},
                  {"user", {{"id", "123e4567-e89b-12d3-a456-426614174000"}}}};
        t.merge_patch(patch);
        return t;
    };
    auto valid = [&](json patch) {
        auto t = read_token_response(make(patch));
        return t && validate_token_response(*t);
    };
    EXPECT_TRUE(valid(json::object()));
    // expires_in must be an integer from 1 to 86400, refresh_token must be non-empty and user.id a
    // UUID.
    EXPECT_TRUE(valid({{"expires_in", 86400}}));
    EXPECT_FALSE(valid({{"expires_in", 86401}}));
    EXPECT_FALSE(valid({{"expires_in", 0}}));
    EXPECT_FALSE(valid({{"expires_in", -5}}));
    EXPECT_FALSE(valid({{"expires_in", 1.5}}));
    EXPECT_FALSE(valid({{"refresh_token", ""}}));
    EXPECT_FALSE(valid({{"user", {{"id", "not-a-uuid"}}}}));
    EXPECT_FALSE(valid({{"user", {{"id", nullptr}}}}));

    // The provider comes from user.app_metadata.provider and a null email reads as absent;
    // metadata that is a bare string gives "email".
    auto t = read_token_response(make({{"user", {{"app_metadata", {{"provider", "google"}}}, {"email", nullptr}}}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(provider_of(t->user), "google");
    EXPECT_FALSE(t->user.email);
    EXPECT_EQ(provider_of(RemoteUser{"x", {}, json("google")}), "email");
    EXPECT_EQ(write_account_user({"i", "", "google"}).dump(), R"({"id":"i","address":"","provider":"google"})");

    // is_uuid accepts the hyphenated, bare, braced and urn:uuid forms, upper or lower case; an
    // empty or short value or a non-hex digit fails.
    for (const char* u : {"123e4567-e89b-12d3-a456-426614174000", "123E4567E89B12D3A456426614174000",
                          "{123e4567-e89b-12d3-a456-426614174000}", "urn:uuid:123e4567-e89b-12d3-a456-426614174000"})
        EXPECT_TRUE(is_uuid(u)) << u;
    for (const char* u : {"", "123e4567-e89b-12d3-a456-42661417400", "g23e4567e89b12d3a456426614174000"})
        EXPECT_FALSE(is_uuid(u)) << u;
}

TEST(AuthRules, ConfigurationAcceptsOnlySafeServiceUrls) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://abc.example.co/auth/v1", true}, {"http://127.0.0.1:5000/auth/v1", true},
        {"http://localhost:80/auth/v1", true},     {"http://example.com/auth/v1", false},
        {"http://127.0.0.1.evil.com/auth/v1", false}, {"http://localhost@evil.com/", false},
        {"ftp://127.0.0.1/", false},               {"not a url", false},
        {"https://x.example/auth/v1?q=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptable_base_url(c.url), c.ok) << c.url;

    // env turns a map into the lookup load_config takes, giving nullopt for a name it lacks.
    auto env = [](std::map<std::string, std::string> m) {
        return [m](const char* n) -> std::optional<std::string> {
            auto it = m.find(n);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    // The base URL is trimmed and its trailing slash dropped; a refused URL leaves the config
    // unconfigured even with ref and key set.
    Config c = load_config(env({{"QUILMARK_AUTH_BASE_URL", " http://127.0.0.1:4000/auth/v1/ "},
                                {"QUILMARK_AUTH_PROJECT_REF", "ref"},
                                {"QUILMARK_AUTH_PUBLISHABLE_KEY", "key"}}));
    EXPECT_EQ(c.base_url, "http://127.0.0.1:4000/auth/v1");
    EXPECT_TRUE(c.configured());
    EXPECT_FALSE(load_config(env({{"QUILMARK_AUTH_BASE_URL", "http://evil.example/auth/v1"},
                                  {"QUILMARK_AUTH_PROJECT_REF", "ref"},
                                  {"QUILMARK_AUTH_PUBLISHABLE_KEY", "key"}}))
                     .configured());
}

TEST(GoogleAttempts, AttemptTable) {
    AuthState state(Config{}, nullptr);
    const std::string a = "0123456789abcdef0123456789abcdef", b = "fedcba9876543210fedcba9876543210";
    // A malformed id is refused before any state changes, so nothing is recorded as cancelled.
    EXPECT_EQ(err(auth_oauth::begin_attempt(state, "not-an-id")), "auth_response");
    EXPECT_EQ(err(auth_oauth::cancel_attempt(state, "not-an-id", true)), "auth_response");
    EXPECT_TRUE(state.google->cancelled_ids.empty());
    auto first = auth_oauth::begin_attempt(state, a);
    ASSERT_TRUE(first);
    // Only one attempt runs at a time; another id is busy.
    EXPECT_EQ(err(auth_oauth::begin_attempt(state, b)), "auth_oauth_busy");
    // An e-mail command cancels the running attempt.
    auth_oauth::cancel_pending_attempt(state);
    EXPECT_TRUE(first->cancel->load());
    EXPECT_FALSE(state.google->running);
    EXPECT_EQ(err(auth_oauth::begin_attempt(state, a)), "auth_oauth_canceled");
    // A cancel that arrives before its sign-in refuses it.
    ASSERT_TRUE(auth_oauth::cancel_attempt(state, b, true));
    EXPECT_EQ(err(auth_oauth::begin_attempt(state, b)), "auth_oauth_canceled");
    // 64 more ids push the first two out; repeating a kept id adds nothing.
    for (int i = 0; i < 64; ++i) {
        char id[33];
        // i + 1 as 32 zero-padded hex digits, so 1 gives 31 zeros then 1.
        std::snprintf(id, sizeof id, "%032x", i + 1);
        ASSERT_TRUE(auth_oauth::cancel_attempt(state, id, true));
    }
    EXPECT_EQ(state.google->cancelled_ids.size(), 64u);
    ASSERT_TRUE(auth_oauth::cancel_attempt(state, state.google->cancelled_ids.back(), true));
    EXPECT_EQ(state.google->cancelled_ids.size(), 64u);
    // a has been pushed out of the cancelled list, so it can start.
    EXPECT_TRUE(auth_oauth::begin_attempt(state, a));
    // The command never waits: with the Google lock held it hands the cancel on.
    std::lock_guard held(state.google->lock);
    auto r = auth_oauth::cancel_attempt(state, a, true);
    ASSERT_TRUE(r);
    // ok(false): the cancel is taken but not applied within this call.
    EXPECT_FALSE(*r);
}

// The verifier has 96 characters and its challenge 43, the length of an unpadded base64url SHA-256
// digest. redirect_to is percent-encoded in the URL.
TEST(GoogleAttempts, AuthorizeUrl) {
    const std::string verifier = auth_oauth::new_code_verifier().value();
    EXPECT_EQ(verifier.size(), 96u);
    EXPECT_EQ(auth_oauth::code_challenge(verifier).size(), 43u);
    auto url = auth_oauth::authorize_url("https://p.example.co/auth/v1", "http://127.0.0.1:5/auth/callback/ab", verifier);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://p.example.co/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Fcallback%2Fab"
                    "&code_challenge=" + auth_oauth::code_challenge(verifier) +
                    "&code_challenge_method=s256&scopes=openid+email+profile&prompt=select_account");
    // An empty base URL is refused.
    EXPECT_EQ(err(auth_oauth::authorize_url("", "x", verifier)), "auth_response");
    // RFC 7636 appendix B.
    EXPECT_EQ(auth_oauth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// From the rows: a GET over HTTP/1.1 to exactly the expected path, with one Host equal to the
// expected host and no body. One code gives Valid, and an error or no query gives Denied. A
// repeated code, a code beside an error, an empty code, a fragment or an extra slash is Invalid.
TEST(CallbackJudge, RequestTable) {
    using auth_oauth::Judgement;
    const std::string host = "127.0.0.1:4567", path = "/auth/callback/" + std::string(64, 'a');
    // head builds the request line, the header lines and the closing blank line.
    auto head = [&](std::string first, std::string headers = "Host: 127.0.0.1:4567\r\n") {
        return first + "\r\n" + headers + "\r\n";
    };
    struct Case {
        std::string head;
        Judgement::Kind kind;
        std::string code;
    } cases[] = {
        {head("GET " + path + "?code=abc HTTP/1.1"), Judgement::Kind::Valid, "abc"},
        {head("GET " + path + "?state=x&code=a%2Bb+c HTTP/1.1"), Judgement::Kind::Invalid, ""},  // decoded space
        {head("GET " + path + "?code=a%2Bb HTTP/1.1"), Judgement::Kind::Valid, "a+b"},
        {head("GET " + path + "?error=access_denied HTTP/1.1"), Judgement::Kind::Denied, ""},
        {head("GET " + path + " HTTP/1.1"), Judgement::Kind::Denied, ""},
        {head("GET " + path + "?code=a&code=b HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=a&error=x HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code= HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=" + std::string(2049, 'c') + " HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=" + std::string(2048, 'c') + " HTTP/1.1"), Judgement::Kind::Valid,
         std::string(2048, 'c')},
        {head("GET " + path + "?code=abc HTTP/1.0"), Judgement::Kind::Invalid, ""},
        {head("POST " + path + "?code=abc HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET /favicon.ico HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "x?code=abc HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET //" + path + "?code=abc HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc#f HTTP/1.1"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "Host: localhost:4567\r\n"), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "host:   127.0.0.1:4567  \r\n"), Judgement::Kind::Valid, "abc"},
        {head("GET " + path + "?code=abc HTTP/1.1", ""), Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "Host: 127.0.0.1:4567\r\nHost: 127.0.0.1:4567\r\n"),
         Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "Host: 127.0.0.1:4567\r\nTransfer-Encoding: chunked\r\n"),
         Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "Host: 127.0.0.1:4567\r\nContent-Length: 4\r\n"),
         Judgement::Kind::Invalid, ""},
        {head("GET " + path + "?code=abc HTTP/1.1", "Host: 127.0.0.1:4567\r\nContent-Length: 0\r\nBad line\r\n"),
         Judgement::Kind::Invalid, ""},
    };
    // The code is percent-decoded and may be up to 2048 characters; header names match without
    // case and values are trimmed, so the padded lower-case Host row is Valid.
    for (const auto& c : cases) {
        auto j = auth_oauth::judge_request(c.head, host, path);
        EXPECT_EQ(int(j.kind), int(c.kind)) << c.head.substr(0, 120);
        EXPECT_EQ(j.code, c.code);
    }
}

// Each answer is a full HTTP/1.1 response: 200 or 400 by ok, a Content-Length equal to the page's
// byte size, and a policy allowing only the inline script with the given SHA-256 hash.
TEST(CallbackJudge, AnswerPage) {
    for (bool ok : {true, false}) {
        std::string a = auth_oauth::answer_page(ok);
        size_t split = a.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos);
        std::string head = a.substr(0, split), page = a.substr(split + 4);
        EXPECT_EQ(head.rfind(ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n", 0), 0u);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
        // The hash covers the exact script text, so changing the page's script means changing this
        // header too.
        EXPECT_NE(head.find("script-src 'sha256-" + auth_oauth::sha256_base64("history.replaceState(null,'','/');", false) + "'"),
                  std::string::npos);
        EXPECT_NE(page.find(ok ? "授权回调已收到" : "回调无效"), std::string::npos);
    }
}

}  // namespace
}  // namespace quilmark::auth

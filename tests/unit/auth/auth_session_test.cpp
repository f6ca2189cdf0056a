// The session and the e-mail flows against the fake hosted service.
#include <gtest/gtest.h>

#include <thread>

#include "auth/session.hpp"
#include "auth_flows/flows.hpp"
#include "fakes/fake_auth.hpp"
#include "memory_store.hpp"

namespace quilmark::auth {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAuth;

// Turns a Result into "ok" or its error payload, so tests can compare error kinds as plain strings
// and failure messages print the code.
template <class T>
std::string err(const Result<T>& r) {
    return r ? "ok" : r.error().payload();
}

// Each test gets a fresh fake service, in-memory store and fake clock, plus counters for the
// emit_changed and show_login hooks, all wired into one AuthState in SetUp.
struct Fixture : ::testing::Test {
    FakeAuth fake;
    std::shared_ptr<testing::MemoryStore> store = std::make_shared<testing::MemoryStore>();
    testing::FakeClock clock;
    // Counts announcements; tests that sign in first compare against a snapshot taken afterwards,
    // because sign_in itself announces once.
    int changed = 0;
    int login_shown = 0;
    std::unique_ptr<AuthState> state;

    void SetUp() override {
        AuthHooks hooks;
        hooks.clock = clock.fn();
        hooks.emit_changed = [this] { ++changed; };
        // Counts each time the guard asks for the login page and returns a default Status.
        hooks.show_login = [this] {
            ++login_shown;
            return Status{};
        };
        // The state is built after the hooks are filled, so every hook above is in place from the
        // first call; it points at the fake's own base URL, ref and key.
        state = std::make_unique<AuthState>(Config{fake.base_url(), FakeAuth::kRef, FakeAuth::kKey}, store, hooks);
    }
    // Registers the address with a fixed password, then signs in; a failure is recorded with a
    // non-fatal EXPECT and an empty AccountUser is returned so the test can go on.
    AccountUser sign_in(const std::string& email = "ana@example.com") {
        fake.add_user(email, "correct horse");
        auto u = auth_flows::sign_in_blocking(*state, email, "correct horse");
        EXPECT_TRUE(u) << err(u);
        return u ? *u : AccountUser{};
    }
};

TEST_F(Fixture, SignUpCodeSignsIn) {
    // Sign-up gets padded, mixed-case input, yet the user checked below has the lowercase address
    // and verification with the lowercase form succeeds.
    ASSERT_TRUE(auth_flows::sign_up_blocking(*state, "  Ana@Example.com ", "long enough"));
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(state->session);
    const std::string code = fake.last_code("Ana@Example.com");
    // If no code was sent, the lambda lists every request the fake received in the failure
    // message.
    ASSERT_FALSE(code.empty()) << [&] {
        std::string all;
        for (auto& r : fake.requests()) all += r.method + " " + r.path + " " + r.body + "\n";
        return all;
    }();
    // A wrong code keeps the flow; the right one signs in.
    EXPECT_EQ(err(auth_flows::verify_signup_blocking(*state, "ana@example.com", "000000")), "auth_code");
    auto user = auth_flows::verify_signup_blocking(*state, "ana@example.com", code);
    ASSERT_TRUE(user) << err(user);
    EXPECT_EQ(user->address, "ana@example.com");
    EXPECT_EQ(user->provider, "email");
    // Only the completed verification announces, stores a refresh token and ends the sign-up flow.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(store->value);
    EXPECT_FALSE(state->signup_flow);
}

TEST_F(Fixture, UnconfirmedSignInAllowsResend) {
    // The false argument adds the user unconfirmed.
    fake.add_user("bo@example.com", "password1", false);
    EXPECT_EQ(err(auth_flows::sign_in_blocking(*state, "bo@example.com", "password1")), "auth_unconfirmed");
    // The rejected sign-in still opens a sign-up flow, which is what lets resend_signup_blocking
    // send a new code.
    ASSERT_TRUE(state->signup_flow);
    EXPECT_TRUE(auth_flows::resend_signup_blocking(*state, "bo@example.com"));
    auto user = auth_flows::verify_signup_blocking(*state, "bo@example.com", fake.last_code("bo@example.com"));
    EXPECT_TRUE(user) << err(user);
    EXPECT_EQ(err(auth_flows::sign_in_blocking(*state, "bo@example.com", "wrong")), "auth_credentials");
}

TEST_F(Fixture, ExpiredSignUpFlowCanBeResent) {
    ASSERT_TRUE(auth_flows::sign_up_blocking(*state, "cy@example.com", "long enough"));
    // 601 s passes the flow's 600-second lifetime, so the old code is refused with auth_flow,
    // while a resend starts a flow that accepts the new code.
    clock.advance(601s);
    EXPECT_EQ(err(auth_flows::verify_signup_blocking(*state, "cy@example.com", fake.last_code("cy@example.com"))),
              "auth_flow");
    EXPECT_TRUE(auth_flows::resend_signup_blocking(*state, "cy@example.com"));
    EXPECT_TRUE(auth_flows::verify_signup_blocking(*state, "cy@example.com", fake.last_code("cy@example.com")));
}

TEST_F(Fixture, FailedSendStillHoldsTheCooldown) {
    // Nothing is expected to answer on loopback port 9, and this state has only the clock hook.
    AuthState offline(Config{"http://127.0.0.1:9/auth/v1", "r", "k"}, store, AuthHooks{clock.fn()});
    EXPECT_EQ(err(auth_flows::sign_up_blocking(offline, "dee@example.com", "long enough")), "auth_network");
    clock.advance(6s);
    // Six seconds after the failed send the second attempt is still rate-limited: the cooldown
    // starts even when the request never reached the service.
    EXPECT_EQ(err(auth_flows::sign_up_blocking(offline, "dee@example.com", "long enough")), "auth_rate_limit");
}

TEST_F(Fixture, RefreshRotatesTheStoredToken) {
    sign_in();
    const std::string first = *store->value;
    const int reads = store->reads;
    // Good for more than 60 s: no store access, no request.
    clock.advance(3600s - 61s);
    // The access token lives 3600 s, so after 3539 s there are 61 s left, which needs neither a
    // store read nor a request.
    ASSERT_TRUE(current_session(*state));
    EXPECT_EQ(store->reads, reads);
    clock.advance(1s);  // exactly 60 s left: refresh
    auto user = current_session(*state);
    ASSERT_TRUE(user && *user) << err(user);
    // The refresh stores a new token, makes exactly one refresh request, and the fake then holds
    // only one live refresh token.
    EXPECT_NE(*store->value, first);
    EXPECT_EQ(fake.count("POST", "/auth/v1/token?grant_type=refresh_token"), 1u);
    EXPECT_EQ(fake.live_refresh_tokens(), 1u);
}

TEST_F(Fixture, RefreshAnswersKeepOrDropTheSession) {
    // 401, 400 and 403 mean signed out with the token deleted; 503, 429 and 402 return an error
    // but keep both the stored token and the session.
    struct Case {
        int status;
        std::string answer;  // "none" = signed out
        bool item_kept;
    } cases[] = {{401, "none", false}, {400, "none", false}, {403, "none", false}, {503, "auth_network", true},
                 {429, "auth_rate_limit", true}, {402, "auth_expired", true}};
    for (const auto& c : cases) {
        sign_in();
        // An hour makes the access token expire, so current_session must refresh; each pass signs
        // the same address in again.
        clock.advance(3600s);
        fake.set_refresh_status(c.status);
        const int before = changed;
        auto r = current_session(*state);
        // The status is reset before the checks so the next pass's sign_in is not affected.
        fake.set_refresh_status(0);
        // Three outcomes are told apart: an error payload, a signed-in user, or an empty answer
        // written as "none".
        std::string got = !r ? r.error().payload() : (*r ? "user" : "none");
        EXPECT_EQ(got, c.answer) << c.status;
        EXPECT_EQ(store->value.has_value(), c.item_kept) << c.status;
        EXPECT_EQ(state->session.has_value(), c.item_kept) << c.status;
        EXPECT_EQ(changed, before);  // the refresh itself announces nothing
    }
}

TEST_F(Fixture, RestoreFromStoreAndAnnounce) {
    // Nothing stored: no request, signed out, still announced.
    restore_session(*state);
    // With nothing stored, restore makes no token request yet still announces once; sign_in then
    // makes it 2 and the restore below 3.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 0u);
    sign_in();
    state->session.reset();  // a new launch: only the store knows
    restore_session(*state);
    EXPECT_TRUE(state->session);
    EXPECT_EQ(changed, 3);
    // A rejected token is deleted.
    state->session.reset();
    // A 401 during restore drops the session and deletes the stored token.
    fake.set_refresh_status(401);
    restore_session(*state);
    EXPECT_FALSE(state->session);
    EXPECT_FALSE(store->value);
}

TEST_F(Fixture, StorageFailures) {
    store->fail_save = true;
    fake.add_user("eve@example.com", "password1");
    // A failed save makes the whole sign-in fail with auth_storage and leaves no session.
    EXPECT_EQ(err(auth_flows::sign_in_blocking(*state, "eve@example.com", "password1")), "auth_storage");
    EXPECT_FALSE(state->session);
    store->fail_save = false;
    sign_in();
    clock.advance(3600s);
    store->fail_read = true;
    // A failed read during refresh returns auth_storage without dropping the in-memory session.
    EXPECT_EQ(err(current_session(*state)), "auth_storage");
    EXPECT_TRUE(state->session);
    store->fail_read = false;
    store->fail_remove = true;
    // A failed removal makes sign-out fail and keep the session, so the token is never left stored
    // while the app believes it is signed out.
    EXPECT_EQ(err(sign_out_blocking(*state)), "auth_storage");
    EXPECT_TRUE(state->session);

    // Token size limits.
    EXPECT_TRUE(save_refresh_token(*state, std::string(2560, 't'), true));
    EXPECT_EQ(err(save_refresh_token(*state, std::string(2561, 't'), true)), "auth_storage");
    EXPECT_EQ(err(save_refresh_token(*state, "", true)), "auth_storage");
}

TEST_F(Fixture, SignOutDeletesAndRevokes) {
    sign_in();
    ASSERT_TRUE(sign_out_blocking(*state));
    EXPECT_FALSE(state->session);
    EXPECT_FALSE(store->value);
    // Sign-out sends one logout with scope=local, and the second sign-out below leaves that count
    // at one.
    EXPECT_EQ(fake.count("POST", "/auth/v1/logout?scope=local"), 1u);
    // Signed out already: no request, still announced.
    const int before = changed;
    ASSERT_TRUE(sign_out_blocking(*state));
    EXPECT_EQ(changed, before + 1);
    EXPECT_EQ(fake.count("POST", "/auth/v1/logout"), 1u);
}

TEST_F(Fixture, RecoveryAndReset) {
    sign_in("fay@example.com");
    const int before = changed;
    ASSERT_TRUE(auth_flows::send_recovery_blocking(*state, "fay@example.com"));
    // Before the recovery code is verified there is no grant, so a reset is refused with
    // auth_recovery.
    EXPECT_EQ(err(auth_flows::reset_password_blocking(*state, "a new password")), "auth_recovery");
    ASSERT_TRUE(auth_flows::verify_recovery_blocking(*state, "fay@example.com", fake.last_code("fay@example.com")));
    EXPECT_TRUE(state->recovery_grant);
    EXPECT_EQ(err(auth_flows::reset_password_blocking(*state, "short")), "auth_password");
    // Too short and same-as-old passwords are refused without using up the grant, which is still
    // there afterwards.
    EXPECT_EQ(err(auth_flows::reset_password_blocking(*state, "correct horse")), "auth_password_same");
    EXPECT_TRUE(state->recovery_grant);
    auto cleared = auth_flows::reset_password_blocking(*state, "a new password");
    ASSERT_TRUE(cleared) << err(cleared);
    // The reset answers true, drops the local session and stored token, leaves the fake with no
    // live refresh tokens and announces once.
    EXPECT_TRUE(*cleared);
    EXPECT_FALSE(state->session);
    EXPECT_FALSE(store->value);
    EXPECT_EQ(fake.live_refresh_tokens(), 0u);  // signed out everywhere
    EXPECT_EQ(changed, before + 1);             // the dropped session is announced
    EXPECT_EQ(fake.user("fay@example.com")->password, "a new password");
    // Six seconds pass, then the new password must be accepted for a fresh sign-in.
    clock.advance(6s);
    EXPECT_TRUE(auth_flows::sign_in_blocking(*state, "fay@example.com", "a new password"));
}

TEST_F(Fixture, RecoveryGrantLastsAtMostTenMinutes) {
    fake.add_user("gus@example.com", "password1");
    // The fake's tokens last an hour, but the grant is capped at now plus 600 s; at exactly 600 s
    // it is already refused.
    fake.set_expires_in(3600);
    ASSERT_TRUE(auth_flows::send_recovery_blocking(*state, "gus@example.com"));
    ASSERT_TRUE(auth_flows::verify_recovery_blocking(*state, "gus@example.com", fake.last_code("gus@example.com")));
    EXPECT_EQ(state->recovery_grant->expires_at, clock.fn()() + 600s);
    clock.advance(600s);
    EXPECT_EQ(err(auth_flows::reset_password_blocking(*state, "a new password")), "auth_recovery");
}

TEST_F(Fixture, GuardGetterAndTelemetryIdentity) {
    // Signed out: the guard shows the account section, the getter announces.
    auto guard = require_signed_in(*state);
    // Signed out, the guard fails with LoginRequired and asks for the login page once, while
    // authorize_request with no owner answers kSignInFirst and announces once.
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().kind(), AppError::Kind::LoginRequired);
    EXPECT_EQ(login_shown, 1);
    const int before = changed;
    EXPECT_EQ(err(authorize_request(*state, std::nullopt)), kSignInFirst);
    EXPECT_EQ(changed, before + 1);

    AccountUser user = sign_in();
    // Signed in, the guard returns the user's id, authorize_request passes for that id and refuses
    // any other owner with kWrongOwner, and try_identity has an identity.
    EXPECT_EQ(*require_signed_in(*state), user.id);
    EXPECT_EQ(authorize_request(*state, user.id)->user_id, user.id);
    EXPECT_EQ(err(authorize_request(*state, std::string("someone-else"))), kWrongOwner);
    ASSERT_TRUE(try_identity(*state));

    // Expired but present: the guard still answers; telemetry has none.
    clock.advance(3600s);
    // After an hour the access token has expired, but the guard still returns the id while
    // try_identity returns nothing.
    EXPECT_EQ(*require_signed_in(*state), user.id);
    EXPECT_FALSE(try_identity(*state));

}

TEST_F(Fixture, TheGuardWaitsForARefreshButNotForTheRestore) {
    // With 60-second tokens, every use lands on the 60-seconds-left threshold, so each
    // authorize_request refreshes; the 500 ms delay keeps the refresh in flight.
    fake.set_expires_in(60);  // refreshed on every use
    const AccountUser user = sign_in();
    fake.set_refresh_delay(500ms);
    const std::string refresh = "/auth/v1/token?grant_type=refresh_token";
    const size_t before = fake.count("POST", refresh);
    std::thread poll([&] { EXPECT_TRUE(authorize_request(*state, user.id)); });
    // Waits up to 500 × 10 ms = 5 s for the poll thread's refresh request to reach the fake.
    for (int i = 0; i < 500 && fake.count("POST", refresh) == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(fake.count("POST", refresh), before);
    // The refresh holds the lock: the signed-in user is still answered.
    EXPECT_EQ(err(require_signed_in(*state)), "ok");
    poll.join();

    {
        std::unique_lock held(state->mutex);
        // While the mutex is held elsewhere, the guard gives up after 50 ms with kSignInUnverified
        // and try_identity returns nothing.
        EXPECT_EQ(err(require_signed_in(*state, 50ms)), kSignInUnverified);
        EXPECT_FALSE(try_identity(*state));
        // The restore at start-up is not waited for.
        state->restoring = true;
        EXPECT_EQ(err(require_signed_in(*state)), kRestoring);
    }
    // Nor is "sign in first" answered before it has run.
    state->session.reset();
    // With no session and the restore still pending, the answer is kRestoring rather than
    // sign-in-first, and the login page is never shown.
    EXPECT_EQ(err(require_signed_in(*state)), kRestoring);
    EXPECT_EQ(login_shown, 0);
    restore_session(*state);
    EXPECT_FALSE(state->restoring);
    // restore_session clears the flag and reloads the session from the stored token, so the guard
    // answers the same user again.
    EXPECT_EQ(*require_signed_in(*state), user.id);
}

TEST_F(Fixture, NoServiceConfigured) {
    // An empty Config with no store leaves every flow answering kUnavailable.
    AuthState none(Config{}, nullptr);
    EXPECT_EQ(err(auth_flows::sign_in_blocking(none, "a@b.co", "x")), kUnavailable);
    EXPECT_EQ(err(session_blocking(none)), kUnavailable);
}

}  // namespace
}  // namespace quilmark::auth

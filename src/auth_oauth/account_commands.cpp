/*
 * Registers the account commands the pages call and turns each flow's result into a reply: a user
 * as its JSON form, a bare success as null, an error passed through unchanged. Each e-mail command
 * reads its arguments first, so an argument error is answered before anything else runs. It then
 * ends any running Google attempt and runs the flow inside guarded, which turns any exception into
 * "auth_network". Google sign-in instead registers its own attempt with begin_attempt before the
 * blocking flow. The Google cancel is the one Sync entry; it hands the cancel to the blocking pool
 * when it cannot take the Google lock at once.
 */
#include "auth_oauth/account_commands.hpp"

#include "auth/session.hpp"
#include "auth_flows/flows.hpp"
#include "auth_oauth/google.hpp"
#include "shell/shell.hpp"

namespace quilmark::auth_oauth {

using commands::Call;
using commands::Kind;
using commands::Reply;

namespace {

// Every command works on the one AuthState held by the app.
auth::AuthState& state_of(const Call& c) { return c.app->state<auth::AuthState>(); }

Result<Reply> user_reply(Result<AccountUser> user) {
    if (!user) return user.take_error();
    return Reply::json(auth::write_account_user(*user).dump());
}

Result<Reply> null_reply(Status s) {
    if (!s) return s.take_error();
    return Reply::null();
}

// A body that ends abnormally answers "auth_network".
template <class F>
Result<Reply> guarded(F&& body) {
    // catch (...) takes any exception type; errors returned as a Result pass through unchanged.
    try {
        return body();
    } catch (...) {
        return auth::code_error("auth_network");
    }
}

// Runs a body that cancels the running Google attempt first.
template <class F>
Result<Reply> cancelling(const Call& c, F&& body) {
    // Starting any e-mail command ends a Google sign-in in progress. This cancel runs outside
    // guarded, so an exception from it is not turned into "auth_network".
    auto& state = state_of(c);
    cancel_pending_attempt(state);
    return guarded([&] { return body(state); });
}

}  // namespace

void register_account_commands(commands::Registry& r) {
    r.add("auth_session", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        return guarded([&]() -> Result<Reply> {
            // session_blocking yields an optional user inside a Result, and an empty one means no
            // session, answered as null. This command does not cancel a Google attempt.
            auto user = auth::session_blocking(state_of(c));
            if (!user) return user.take_error();
            if (!*user) return Reply::null();
            return Reply::json(auth::write_account_user(**user).dump());
        });
    });
    r.add("auth_sign_in", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        auto password = c.arg<std::string>("password");
        if (!password) return password.take_error();
        // email and password are captured by reference; the body runs synchronously inside
        // cancelling, so they are still alive when it runs.
        return cancelling(c, [&](auto& s) { return user_reply(auth_flows::sign_in_blocking(s, *email, *password)); });
    });
    r.add("auth_sign_up", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        auto password = c.arg<std::string>("password");
        if (!password) return password.take_error();
        return cancelling(c, [&](auto& s) { return null_reply(auth_flows::sign_up_blocking(s, *email, *password)); });
    });
    r.add("auth_resend_signup", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        return cancelling(c, [&](auto& s) { return null_reply(auth_flows::resend_signup_blocking(s, *email)); });
    });
    r.add("auth_verify_signup", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        auto code = c.arg<std::string>("code");
        if (!code) return code.take_error();
        return cancelling(c, [&](auto& s) { return user_reply(auth_flows::verify_signup_blocking(s, *email, *code)); });
    });
    r.add("auth_send_recovery", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        return cancelling(c, [&](auto& s) { return null_reply(auth_flows::send_recovery_blocking(s, *email)); });
    });
    r.add("auth_verify_recovery", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto email = c.arg<std::string>("email");
        if (!email) return email.take_error();
        auto code = c.arg<std::string>("code");
        if (!code) return code.take_error();
        return cancelling(c,
                          [&](auto& s) { return null_reply(auth_flows::verify_recovery_blocking(s, *email, *code)); });
    });
    r.add("auth_reset_password", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto password = c.arg<std::string>("password");
        if (!password) return password.take_error();
        return cancelling(c, [&](auto& s) -> Result<Reply> {
            auto cleared = auth_flows::reset_password_blocking(s, *password);
            if (!cleared) return cleared.take_error();
            // The reply is built by hand, for example {"sessionsCleared":true}.
            return Reply::json(std::string("{\"sessionsCleared\":") + (*cleared ? "true" : "false") + "}");
        });
    });
    r.add("auth_cancel_flow", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        return cancelling(c, [&](auto& s) -> Result<Reply> {
            // This command also ends a running Google attempt, through cancelling.
            auth_flows::cancel_flow_blocking(s);
            return Reply::null();
        });
    });
    r.add("auth_sign_out", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        return cancelling(c, [&](auto& s) -> Result<Reply> {
            // The service check runs after the Google attempt is cancelled, so the attempt ends
            // even when the service is unavailable.
            QM_TRY(auth::require_service(s));
            return null_reply(auth::sign_out_blocking(s));
        });
    });
    r.add("auth_google_sign_in", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("attemptId");
        if (!id) return id.take_error();
        auto& state = state_of(c);
        QM_TRY(auth::require_service(state));
        // Not wrapped in cancelling: begin_attempt answers "auth_oauth_busy" while another attempt
        // runs, and answers "auth_oauth_canceled" for an id already cancelled. Its errors are
        // returned outside guarded.
        auto attempt = begin_attempt(state, *id);
        if (!attempt) return attempt.take_error();
        return guarded([&] { return user_reply(google_sign_in_blocking(state, *attempt, open_browser)); });
    });
    // Sync, on the main thread: never waits. When the Google state's lock is
    // held (a sign-in is being finished) the cancel completes on the
    // blocking pool.
    r.add("auth_google_cancel", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("attemptId");
        if (!id) return id.take_error();
        auto& state = state_of(c);
        // With try_only the call answers false instead of waiting when the Google lock is held.
        auto done = cancel_attempt(state, *id, true);
        if (!done) return done.take_error();
        if (!*done) {
            auth::AuthState* s = &state;
            // The task captures the state by pointer and copies the id, so it does not refer to
            // the call; the state must outlive the task. The retry waits for the lock, and its
            // answer is ignored.
            c.app->runtime().spawn_blocking([s, id = *id] { (void)cancel_attempt(*s, id, false); });
        }
        return Reply::null();
    });
}

}  // namespace quilmark::auth_oauth

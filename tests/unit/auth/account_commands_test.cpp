// Where the account commands run: every body that may wait (a request, the
// lock, a browser sign-in of up to 300 s) runs on the blocking pool, never on
// one of the few async workers that captures need; the cancel never waits.
#include <gtest/gtest.h>

#include "auth_oauth/account_commands.hpp"

namespace quilmark::auth {
namespace {

TEST(AccountCommands, WaitingBodiesRunOnTheBlockingPool) {
    commands::Registry r;
    auth_oauth::register_account_commands(r);
    ASSERT_TRUE(r.contains("auth_google_sign_in"));
    for (const std::string& name : r.names()) {
        const commands::Kind expected =
            name == "auth_google_cancel" ? commands::Kind::Sync : commands::Kind::Blocking;
        EXPECT_EQ(r.kind_of(name), expected) << name;
    }
}

}  // namespace
}  // namespace quilmark::auth

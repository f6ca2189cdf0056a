#pragma once
// The application pointed at the fake sign-in and AI services, the session
// it keeps in the keyring, and a user signed up and in through the main
// page, for the end-to-end tests that need an account.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"
#include "test_support/processes.hpp"

namespace test_support {

inline void use_fake_services(std::vector<std::string>& env, const quilmark::fakes::FakeAuth& auth,
                              const quilmark::fakes::FakeAi& ai) {
    set_variable(env, "QUILMARK_AUTH_BASE_URL", auth.base_url());
    set_variable(env, "QUILMARK_AUTH_PROJECT_REF", quilmark::fakes::FakeAuth::kRef);
    set_variable(env, "QUILMARK_AUTH_PUBLISHABLE_KEY", quilmark::fakes::FakeAuth::kKey);
    set_variable(env, "QUILMARK_AI_SERVICE_URL", ai.base_url());
}

// Forgets the session the application kept in the keyring.
inline void clear_kept_session() {
    (void)command_output(std::string("secret-tool clear service com.brevanto.quilmark.supabase account ") +
                         quilmark::fakes::FakeAuth::kRef + " 2>/dev/null");
}

// Signs a new user up and in through the main page's commands.
inline void sign_up_and_in(const std::function<nlohmann::json(const std::string&, const nlohmann::json&)>& main_call,
                           quilmark::fakes::FakeAuth& auth) {
    ASSERT_EQ(main_call("auth_sign_up", {{"email", "ana@example.com"}, {"password", "long enough"}}),
              nlohmann::json({{"ok", nullptr}}));
    const nlohmann::json user =
        main_call("auth_verify_signup", {{"email", "ana@example.com"}, {"code", auth.last_code("ana@example.com")}});
    ASSERT_TRUE(user.contains("ok")) << user.dump();
}

}  // namespace test_support

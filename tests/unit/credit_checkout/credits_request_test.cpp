// The balance and checkout commands against the fake authentication service
// (for the identity): who may ask, and what the pages get back when the
// service's address is not usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "auth/auth.hpp"
#include "auth_flows/flows.hpp"
#include "credit_checkout/credit_commands.hpp"
#include "fakes/fake_auth.hpp"

namespace quilmark::credit_checkout {
namespace {

class MemoryStore final : public auth::SecretStore {
public:
    ReadResult read(bool) override {
        std::lock_guard l(m_);
        if (!value_) return {Outcome::NotFound, {}};
        return {Outcome::Ok, *value_};
    }
    bool save(const std::string& v, bool) override {
        std::lock_guard l(m_);
        value_ = v;
        return true;
    }
    bool remove(bool) override {
        std::lock_guard l(m_);
        value_.reset();
        return true;
    }

private:
    std::mutex m_;
    std::optional<std::string> value_;
};

std::string answer(const Result<commands::Reply>& r) { return r ? r->body : r.error().display(); }

struct Credits : ::testing::Test {
    fakes::FakeAuth auth_service;
    int changed = 0;
    std::vector<std::string> opened;
    std::unique_ptr<auth::AuthState> state;
    PageOpener opener = [this](const std::string& url) {
        opened.push_back(url);
        return true;
    };

    void SetUp() override {
        unsetenv("QUILMARK_AI_SERVICE_URL");
        auth::AuthHooks hooks;
        hooks.emit_changed = [this] { ++changed; };
        state = std::make_unique<auth::AuthState>(
            auth::Config{auth_service.base_url(), fakes::FakeAuth::kRef, fakes::FakeAuth::kKey},
            std::make_shared<MemoryStore>(), hooks);
    }
    void sign_in() {
        auth_service.add_user("ana@example.com", "correct horse");
        ASSERT_TRUE(auth_flows::sign_in_blocking(*state, "ana@example.com", "correct horse"));
        changed = 0;
    }
};

TEST_F(Credits, SignedOutAnswersTheAccountErrorAndAnnouncesIt) {
    EXPECT_EQ(answer(account_credits(*state)), auth::kSignInFirst);
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), auth::kSignInFirst);
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(opened.empty());
}

TEST_F(Credits, AnInvalidServiceAddressStopsBoth) {
    sign_in();
    setenv("QUILMARK_AI_SERVICE_URL", "http://10.0.0.1:8080", 1);
    EXPECT_EQ(answer(account_credits(*state)), "AI 服务配置无效");
    EXPECT_EQ(answer(open_credit_checkout(*state, 100, opener)), "AI 服务配置无效");
    unsetenv("QUILMARK_AI_SERVICE_URL");
    EXPECT_TRUE(opened.empty());
}

TEST(CreditCommands, BothWaitOnTheBlockingPool) {
    commands::Registry r;
    register_credit_commands(r);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"account_credits", "open_credit_checkout"}));
    EXPECT_EQ(r.kind_of("account_credits"), commands::Kind::Blocking);
    EXPECT_EQ(r.kind_of("open_credit_checkout"), commands::Kind::Blocking);
}

}  // namespace
}  // namespace quilmark::credit_checkout

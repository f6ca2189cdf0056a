// The credits commands in the real application, against the local fake auth
// and AI services: the balance as the service sent it, and a checkout page
// handed to a fake browser registered as the desktop's https handler.
#include <gtest/gtest.h>

#include "credit_checkout/checkout_url.hpp"
#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/fake_services.hpp"
#include "test_support/polling.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using quilmark::fakes::FakeAuth;

namespace {

// A fixture that drives the real application through WebDriver against fake auth and AI services,
// with a fake browser standing in as the desktop's https handler.
class Credits : public DrivenApp {
protected:
    Credits() : DrivenApp("qm-credits-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        use_fake_services(env_, auth_, ai_);
        write_settings({{"onboarded", true}, {"language", "es"}});
        // Called in SetUp, so the handler files exist before the test's start_driven launches the
        // application.
        install_fake_browser();
    }

    // Notes every argument it was started with, one a line.
    void install_fake_browser() {
        const fs::path script = root_ / "fake-browser";
        // Each call appends, so a second opened page would add a second line and fail the exact
        // comparison in the test.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (root_ / "opened").string() << "'\n";
        // Without execute permission the desktop entry's Exec could not start the script;
        // owner_all also clears any group and other bits.
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root_ / "data" / "applications");
        // The %u field code passes the URL as a single argument, and the MimeType line declares
        // the entry an https handler.
        std::ofstream(root_ / "data" / "applications" / "qm-fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        // The Default Applications section makes this entry the chosen https handler, following
        // the freedesktop MIME applications rules.
        std::ofstream(root_ / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=qm-fake-browser.desktop\n";
    }
    std::string opened() {
        std::string text;
        // Polls for up to 20s; on timeout it returns whatever it last read, possibly empty, so the
        // caller's comparison then fails and shows that text.
        wait_for(
            [&] {
                text = read_file(root_ / "opened");
                return !text.empty();
            },
            20s);
        return text;
    }

    FakeAuth auth_;
    FakeAi ai_;
};

TEST_F(Credits, BalanceAndCheckoutForTheSignedInAccount) {
    auth_.add_user("ana@example.com", "a password");
    ASSERT_NO_FATAL_FAILURE(start_driven());

    // Signed out: the account error, and no billing request reaches the service.
    EXPECT_EQ(call("account_credits"), json({{"err", "请先在设置的账户页登录，再使用 AI 整理"}}));
    EXPECT_EQ(call("open_credit_checkout", {{"quantity", 100}}),
              json({{"err", "请先在设置的账户页登录，再使用 AI 整理"}}));
    // The sum being 0 shows that neither the balance nor the checkout request reached the service.
    EXPECT_EQ(ai_.count(AiRoute::credits) + ai_.count(AiRoute::checkout), 0u);

    json user = call("auth_sign_in", {{"email", "ana@example.com"}, {"password", "a password"}});
    ASSERT_TRUE(user.contains("ok")) << user.dump();
    // Set only after sign-in; the application must pass it through unchanged, including the null
    // plan.
    const json balance = {{"permanent", 120}, {"free_remaining", 3}, {"free_limit", 20}, {"plan", nullptr}};
    ai_.set_credits(balance);
    EXPECT_EQ(call("account_credits"), json({{"ok", balance}}));
    auto asked = ai_.requests(AiRoute::credits);
    ASSERT_EQ(asked.size(), 1u);
    // The billing request carries the signed-in user's id, taken from the sign-in answer.
    EXPECT_EQ(asked[0].header("X-Client-Id"), user["ok"]["id"].get<std::string>());

    // A quantity of 200 is refused locally: the checkout route count stays 0.
    EXPECT_EQ(call("open_credit_checkout", {{"quantity", 200}}), json({{"err", "Unsupported image credit pack"}}));
    EXPECT_EQ(ai_.count(AiRoute::checkout), 0u);
    // The URL the fake service returns uses the second host from payment_hosts().
    const std::string url =
        "https://" + std::string(quilmark::credit_checkout::payment_hosts()[1]) + "/payment/cs_9?lang=es";
    ai_.set_checkout_url(url);
    EXPECT_EQ(call("open_credit_checkout", {{"quantity", 1000}}), json({{"ok", nullptr}}));
    // The fake browser received exactly this URL, unchanged, as one argument.
    EXPECT_EQ(opened(), url + "\n");
}

}  // namespace

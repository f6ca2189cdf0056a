// A signed-in run: the daily-active ping of a capture goes out with the
// user's token and id, and the token is never written to any file of the
// application (data, settings or working folder).
#include <gtest/gtest.h>

#include "fakes/fake_auth.hpp"
#include "fakes/fake_service.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class SignedInTelemetry : public AppInPrivateFolders {
protected:
    SignedInTelemetry() : AppInPrivateFolders("qm-signed-in-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        // A failed base SetUp leaves no private folders to work in, so the rest of the setup is
        // skipped.
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        // These variables send sign-in and service calls to the two in-process fakes rather than
        // to any outside address.
        set_variable(env_, "QUILMARK_AUTH_BASE_URL", auth_.base_url());
        set_variable(env_, "QUILMARK_AUTH_PROJECT_REF", quilmark::fakes::FakeAuth::kRef);
        set_variable(env_, "QUILMARK_AUTH_PUBLISHABLE_KEY", quilmark::fakes::FakeAuth::kKey);
        set_variable(env_, "QUILMARK_AI_SERVICE_URL", service_.base_url());
        write_settings({{"onboarded", true}, {"autoUpdate", false}});
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono"}));
        // Waits up to 30 s for the crono log to hold the "pagina-lista main" mark; on timeout the
        // driver's error output is shown.
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << read_file(root_ / "driver.err");
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }
    // The name goes through json dump, so it lands in the script as a quoted, escaped string
    // literal; an empty answer becomes {"err": "no answer"}, so callers always get an object to
    // inspect.
    json call(const std::string& name, const json& args = json::object()) {
        auto v = driver_.execute_async(std::string(kPageCall) + "call(" + json(name).dump() + ", " + args.dump() +
                                       ").then(done);");
        return v.value_or(json{{"err", "no answer"}});
    }

    quilmark::fakes::FakeAuth auth_;
    quilmark::fakes::FakeService service_;
    WebDriver driver_;
};

TEST_F(SignedInTelemetry, TheTokenTravelsButIsNeverWrittenToDisk) {
    auth_.add_user("ana@example.com", "correct horse");
    json signed_in = call("auth_sign_in", {{"email", "ana@example.com"}, {"password", "correct horse"}});
    std::string seen;
    // All requests the auth fake saw are gathered only for the failure message below.
    for (const auto& r : auth_.requests()) seen += r.method + " " + r.path + " " + r.body + "\n";
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump() << "\n" << seen;
    const std::string user_id = signed_in["ok"]["id"];

    // The uploads fail, so the event stays in the outbox.
    service_.answer_telemetry({503, "{}"});
    run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 20s);
    ASSERT_TRUE(wait_for(
        [&] {
            // Succeeds once any telemetry upload carries this user's id in its x-client-id header.
            for (const auto& r : service_.received("/v1/telemetry/events")) {
                if (r.headers.count("x-client-id") && r.headers.at("x-client-id") == user_id) return true;
            }
            return false;
        },
        15s))
        << read_file(root_ / "driver.err");
    std::string token;
    // When several uploads match, the last one's authorization header is kept.
    for (const auto& r : service_.received("/v1/telemetry/events")) {
        if (r.headers.count("x-client-id")) token = r.headers.at("authorization");
    }
    ASSERT_TRUE(token.starts_with("Bearer "));
    // Drops the seven characters of "Bearer ".
    token = token.substr(7);
    // A token of eight characters or fewer could turn up in files by chance, so the search below
    // needs a longer one.
    ASSERT_GT(token.size(), 8u);

    const fs::path outbox = root_ / "data" / "com.halvo.dornavel" / "monitoring.json";
    // Parsing without exceptions gives a discarded value on broken JSON, so the is_object check
    // fails instead of throwing.
    json o = json::parse(read_file(outbox), nullptr, false);
    ASSERT_TRUE(o.is_object());
    bool found_actor = false;
    // The failed uploads left the event pending, and it must name the signed-in user as its actor.
    for (const auto& p : o["pending"]) found_actor = found_actor || p["actor"] == user_id;
    EXPECT_TRUE(found_actor) << o.dump();

    // No file under the private folders holds the token.
    size_t files = 0;
    // Every regular file under the data, settings and working folders is read whole and searched
    // for the raw token.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
    }
    // With more than two files seen, the walk cannot pass just by finding nothing to read.
    EXPECT_GT(files, 2u);
}

}  // namespace

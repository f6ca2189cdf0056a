// Telemetry in the real application: the outbox left by an earlier run is
// uploaded by the start-up flush to a local fake, the switches keep it off,
// and killing the application with SIGKILL while it rewrites the outbox
// always leaves a whole monitoring.json.
#include <gtest/gtest.h>

#include "fakes/fake_service.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Gives the current UTC time as "YYYY-MM-DDTHH:MM:SSZ" for the seeded events.
std::string now_text() {
    std::time_t t = std::time(nullptr);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

class TelemetryApp : public AppInPrivateFolders {
protected:
    TelemetryApp() : AppInPrivateFolders("qm-telemetry-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        // The fake's base URL gets a trailing slash before it is handed over.
        set_variable(env_, "QUILMARK_TELEMETRY_URL", fake_.base_url() + "/");
        set_variable(env_, "QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:1");
        write_settings({{"onboarded", true}, {"autoUpdate", false}});
        // An ofstream cannot create folders, so seed_outbox needs this one to exist already.
        fs::create_directories(data_dir());
    }

    fs::path data_dir() const { return root_ / "data" / "com.halvo.dornavel"; }
    fs::path outbox() const { return data_dir() / "monitoring.json"; }

    // An outbox of an earlier run: `n` signed-out events waiting.
    void seed_outbox(int n) {
        // The same installation id is checked after every kill in
        // KilledDuringOutboxWritesTheFileStaysWhole.
        const std::string installation = "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d";
        ordered_json pending = ordered_json::array();
        for (int i = 0; i < n; ++i) {
            ordered_json event = {{"id", "seeded-" + std::to_string(i)}, {"installation", installation},
                                  {"kind", "daily_active"},             {"occurred_at", now_text()},
                                  {"platform", "linux"},                {"version", "0.2.38"}};
            // A null actor marks the event as signed out.
            pending.push_back({{"actor", nullptr}, {"event", event}});
        }
        ordered_json o = {{"installation", installation}, {"seen", ordered_json::array()}, {"pending", pending}};
        std::ofstream(outbox()) << o.dump();
    }
    // True as soon as the fake has received any request on the events path within `limit`.
    bool uploads_within(std::chrono::milliseconds limit) {
        return wait_for([&] { return !fake_.received("/v1/telemetry/events").empty(); }, limit);
    }

    quilmark::fakes::FakeService fake_;
};

TEST_F(TelemetryApp, TheStartUpFlushUploadsWhatAnEarlierRunLeft) {
    seed_outbox(3);
    start_app();
    ASSERT_TRUE(uploads_within(10s)) << read_file(root_ / "app.err");
    auto got = fake_.received("/v1/telemetry/events")[0];
    json body = json::parse(got.body);
    EXPECT_EQ(body["environment"], "production");
    EXPECT_EQ(body["events"].size(), 3u);
    // Signed-out events go out with no authorization header.
    EXPECT_EQ(got.headers.count("authorization"), 0u);
    // A successful upload empties the pending list on disk.
    EXPECT_TRUE(wait_for([&] { return json::parse(read_file(outbox()), nullptr, false)["pending"] == json::array(); }, 5s));
}

TEST_F(TelemetryApp, TheSwitchesKeepItOff) {
    seed_outbox(2);
    set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "0");
    pid_t p = start_app();
    EXPECT_FALSE(uploads_within(2s));
    stop(p);
    // stop has already ended the process, so running_ is emptied before the next start.
    running_.clear();

    set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "1");
    // The variable now allows telemetry, so only the empty marker file can keep the upload off.
    std::ofstream(data_dir() / "disable-telemetry") << "";
    p = start_app();
    EXPECT_FALSE(uploads_within(2s));
    stop(p);
    running_.clear();

    fs::remove(data_dir() / "disable-telemetry");
    start_app();
    // With both switches gone, the two events seeded at the start are still pending and go out.
    EXPECT_TRUE(uploads_within(10s));
}

TEST_F(TelemetryApp, KilledDuringOutboxWritesTheFileStaysWhole) {
    // Uploads fail, so every start rewrites the outbox and keeps it.
    fake_.answer_telemetry({503, "{}"});
    seed_outbox(64);
    // A fixed seed makes the random pauses the same on every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_ms(100, 1200);
    int rounds_after_upload = 0;
    // Even rounds wait up to 5 s for a failed upload, so the kill lands around the rewrite that
    // follows it; odd rounds kill after 100 to 1200 ms.
    for (int round = 0; round < 30; ++round) {
        const size_t before = fake_.received("/v1/telemetry/events").size();
        pid_t p = spawn({(build_ / "quilmark").string()}, root_ / "app.err");
        // Most rounds end right around the start-up write, the rest at random.
        if (round % 2 == 0) {
            wait_for([&] { return fake_.received("/v1/telemetry/events").size() > before; }, 5s);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        }
        ::kill(p, SIGKILL);
        // Reaping the killed process keeps the next round's instance from overlapping it.
        int status = 0;
        ::waitpid(p, &status, 0);
        if (fake_.received("/v1/telemetry/events").size() > before) ++rounds_after_upload;
        ASSERT_TRUE(fs::exists(outbox())) << "round " << round;
        json o = json::parse(read_file(outbox()), nullptr, false);
        ASSERT_TRUE(o.is_object()) << "round " << round << ": " << read_file(outbox());
        ASSERT_EQ(o["installation"], "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d") << "round " << round;
        // All 64 events survive each kill, with none lost and none added.
        ASSERT_EQ(o["pending"].size(), 64u) << "round " << round;
    }
    // There are 15 even rounds, so the kill must follow an upload in at least that many rounds;
    // this keeps every kill from landing before any write.
    EXPECT_GE(rounds_after_upload, 15);
    // The kept events still go out once the service takes them.
    fake_.answer_telemetry({200, "{}"});
    // Once the fake accepts uploads, a normal start sends the kept events and empties the outbox.
    start_app();
    EXPECT_TRUE(wait_for([&] { return json::parse(read_file(outbox()), nullptr, false)["pending"] == json::array(); }, 10s));
}

}  // namespace

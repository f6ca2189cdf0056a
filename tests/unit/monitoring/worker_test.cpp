// The telemetry worker against a local fake of the service, with its clocks
// in the test's hands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <thread>

#include "fakes/fake_service.hpp"
#include "monitoring/worker.hpp"
#include "temp_dir.hpp"

namespace quilmark::monitoring {
namespace {

using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::read_file;

// Giving a user also sets a token derived from that user's id, so tests can tell whose token
// reached the upload headers.
TelemetryMessage message(const char* kind, std::optional<std::string> user = std::nullopt,
                         std::optional<std::string> job = std::nullopt, std::optional<uint32_t> attempt = std::nullopt) {
    TelemetryMessage m;
    m.kind = kind;
    m.user_id = user;
    if (user) m.access_token = "token-of-" + *user;
    m.job_id = job;
    m.attempt = attempt;
    return m;
}

// ordered_json keeps members in the order they appear in the file, unlike json, so the keys it
// lists let tests check the written member order.
std::vector<std::string> keys(const ordered_json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// Each test gets its own fake service and temporary directory. The worker reads its clocks from
// wall and mono through the options, so a test moves time by changing those fields between handle
// calls.
class TelemetryWorker : public ::testing::Test {
protected:
    // Clearing the telemetry override leaves the service URL, set to the fake, as the upload
    // target.
    void SetUp() override {
        ::unsetenv("QUILMARK_TELEMETRY_URL");
        ::setenv("QUILMARK_AI_SERVICE_URL", fake.base_url().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUILMARK_TELEMETRY_URL");
        ::unsetenv("QUILMARK_AI_SERVICE_URL");
    }
    WorkerOptions options() {
        WorkerOptions o;
        o.outbox_path = dir.path / "monitoring.json";
        o.data_dir = dir.path;
        o.version = "0.2.38";
        o.system_now = [this] { return wall; };
        o.steady_now = [this] { return mono; };
        return o;
    }
    // Every test starts the worker this way, calling load before any handle.
    std::unique_ptr<Worker> start() {
        auto w = std::make_unique<Worker>(options());
        w->load();
        return w;
    }
    std::vector<fakes::Received> uploads() { return fake.received("/v1/telemetry/events"); }
    bool file_exists() { return std::filesystem::exists(dir.path / "monitoring.json"); }

    fakes::FakeService fake;
    testing::TempDir dir;
    system_clock::time_point wall = system_clock::time_point(seconds(1781000000));  // 2026-06-09
    steady_clock::time_point mono = steady_clock::time_point(seconds(1000));
};

TEST_F(TelemetryWorker, FirstDailyActiveWritesTheOutboxAndUploadsItWithSortedKeys) {
    auto w = start();
    w->handle(message("flush"));
    EXPECT_FALSE(file_exists());  // nothing pending: nothing written
    EXPECT_TRUE(uploads().empty());

    fake.answer_telemetry({503, "{}"});  // kept, so the file shows the event
    w->handle(message("daily_active", "user-1"));
    // The 503 above keeps the event pending, so it can be inspected in the file the worker wrote.
    const std::string text = read_file(dir.path / "monitoring.json");
    const auto file = ordered_json::parse(text);
    EXPECT_EQ(text, file.dump());  // compact
    // The outbox members come in this order, while the event members are alphabetical and leave
    // out the absent job_id and attempt.
    EXPECT_EQ(keys(file), (std::vector<std::string>{"installation", "seen", "pending"}));
    EXPECT_EQ(file["seen"], ordered_json::parse(R"([["2026-06-09","user-1"]])"));
    ASSERT_EQ(file["pending"].size(), 1u);
    EXPECT_EQ(keys(file["pending"][0]), (std::vector<std::string>{"actor", "event"}));
    EXPECT_EQ(file["pending"][0]["actor"], "user-1");
    const auto& event = file["pending"][0]["event"];
    EXPECT_EQ(keys(event),
              (std::vector<std::string>{"id", "installation", "kind", "occurred_at", "platform", "version"}));
    EXPECT_EQ(event["installation"], file["installation"]);
    EXPECT_EQ(event["kind"], "daily_active");
    EXPECT_EQ(event["platform"], "linux");
    EXPECT_EQ(event["version"], "0.2.38");
    EXPECT_EQ(event["occurred_at"], "2026-06-09T10:13:20Z");
    EXPECT_EQ(text.find("token-of-user-1"), std::string::npos);  // no token on disk

    auto got = uploads();
    ASSERT_EQ(got.size(), 1u);
    // The body has sorted members and no token. The token goes only into the authorization header,
    // with the user id sent as the client id.
    const std::string expected_body = R"({"environment":"production","events":[{"id":")" + event["id"].get<std::string>() +
                                      R"(","installation":")" + file["installation"].get<std::string>() +
                                      R"(","kind":"daily_active","occurred_at":"2026-06-09T10:13:20Z",)"
                                      R"("platform":"linux","version":"0.2.38"}]})";
    EXPECT_EQ(got[0].body, expected_body);
    EXPECT_EQ(got[0].headers["content-type"], "application/json");
    EXPECT_EQ(got[0].headers["authorization"], "Bearer token-of-user-1");
    EXPECT_EQ(got[0].headers["x-client-id"], "user-1");
}

// A 200 answer removes the batch, and the file is rewritten with an empty pending list; the seen
// entry for the day and user stays.
TEST_F(TelemetryWorker, DeliveredBatchLeavesTheOutbox) {
    auto w = start();
    w->handle(message("daily_active", "user-1"));
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_TRUE(w->outbox().pending.empty());
    EXPECT_EQ(json::parse(read_file(dir.path / "monitoring.json"))["pending"], json::array());
    // A repeat of the same day and user records nothing and, with nothing pending, writes nothing.
    w->handle(message("daily_active", "user-1"));
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(w->outbox().seen.size(), 1u);
}

// A 401 keeps the batch and sets due to 300 seconds of steady time later. Until then handle
// records new events but does not upload.
TEST_F(TelemetryWorker, Answer401KeepsTheBatchAndWaits300Seconds) {
    fake.answer_telemetry({401, "{}"});
    auto w = start();
    w->handle(message("daily_active"));
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(w->outbox().pending.size(), 1u);
    EXPECT_EQ(w->due(), mono + seconds(300));

    fake.answer_telemetry({200, "{}"});
    mono += seconds(299);
    w->handle(message("result_saved", std::nullopt, "job", 1));
    EXPECT_EQ(uploads().size(), 1u);  // not yet
    EXPECT_EQ(w->outbox().pending.size(), 2u);
    // Steady time now equals due exactly, so this flush uploads.
    mono += seconds(1);
    w->handle(message("flush"));
    ASSERT_EQ(uploads().size(), 2u);
    // The batch holds every non-result event of the actor; the result waits its turn.
    auto body = json::parse(uploads()[1].body);
    ASSERT_EQ(body["events"].size(), 1u);
    EXPECT_EQ(body["events"][0]["kind"], "daily_active");
    ASSERT_EQ(w->outbox().pending.size(), 1u);
    EXPECT_EQ(w->outbox().pending[0].event.kind, "result_saved");
    // The result_saved is sent alone on the next flush and carries its attempt.
    w->handle(message("flush"));
    ASSERT_EQ(uploads().size(), 3u);
    EXPECT_EQ(json::parse(uploads()[2].body)["events"][0]["attempt"], 1);
    EXPECT_TRUE(w->outbox().pending.empty());
}

TEST_F(TelemetryWorker, DeliveredAndKeptStatuses) {
    // True means the answer removes the batch: the 2xx and 4xx answers listed drop it, while 401,
    // 403, 429, 500 and the redirect keep it for a later try.
    const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {400, true}, {404, true}, {413, true},
                                          {422, true}, {401, false}, {403, false}, {429, false}, {500, false},
                                          {302, false}};
    for (auto [status, dropped] : cases) {
        // A fresh directory per status keeps each case from seeing the previous case's outbox and
        // seen entries.
        testing::TempDir fresh;
        auto o = options();
        o.outbox_path = fresh.path / "monitoring.json";
        o.data_dir = fresh.path;
        Worker w(o);
        w.load();
        fake.answer_telemetry({status, "{}"});
        w.handle(message("daily_active", "u"));
        EXPECT_EQ(w.outbox().pending.empty(), dropped) << status;
    }
}

// Pruning by age against the wall clock runs on the first handle. An event exactly 604800 seconds
// old is dropped, one half a second younger is kept, an unparsable time is dropped and a future
// one is kept. Of the five stored rows only almost and future remain. The 500 answer ensures that
// no row is lost to a delivered upload.
TEST_F(TelemetryWorker, OldEventsArePrunedBeforeAnythingElse) {
    fake.answer_telemetry({500, "{}"});
    auto event = [&](const char* id, const char* kind, std::string at) {
        return ordered_json{{"actor", "someone"},
                            {"event",
                             {{"id", id}, {"installation", "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d"}, {"kind", kind},
                              {"occurred_at", at}, {"platform", "linux"}, {"version", "0.2.38"}}}};
    };
    const ordered_json stored = {
        {"installation", "{0E5B1D8A-4F3C-4A8E-9D7B-2F6C1E0A9B3D}"},
        {"seen", ordered_json::array()},
        {"pending",
         {event("week", "daily_active", timestamp_text(wall - seconds(604800))),
          event("almost", "daily_active", timestamp_text(wall - seconds(604799) - milliseconds(500))),
          event("first", "first_launch", timestamp_text(wall)),
          event("bad-time", "daily_active", "yesterday"),
          event("future", "daily_active", timestamp_text(wall + hours(1)))}}};
    // The object form with members in file order is accepted, and load normalizes the braced
    // uppercase installation id.
    std::ofstream(dir.path / "monitoring.json") << stored.dump();
    auto w = start();
    EXPECT_EQ(w->outbox().installation, "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d");
    w->handle(message("flush"));
    std::vector<std::string> ids;
    for (const auto& p : w->outbox().pending) ids.push_back(p.event.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"almost", "future"}));
    EXPECT_TRUE(uploads().empty());  // no pending event of the flush's (absent) actor
    EXPECT_EQ(json::parse(read_file(dir.path / "monitoring.json"))["pending"].size(), 2u);
}

TEST_F(TelemetryWorker, The65thEntryEvictsTheOldest) {
    ::setenv("QUILMARK_TELEMETRY_URL", "https://127.0.0.1:1/", 1);  // invalid override: nothing is sent
    // Each loop runs 65 times, so the 65th entry evicts the first and job-0 and user-0 are gone;
    // both lists stop at 64.
    auto w = start();
    for (int i = 0; i <= 64; ++i) w->handle(message("result_saved", "u", "job-" + std::to_string(i), 1));
    ASSERT_EQ(w->outbox().pending.size(), 64u);
    EXPECT_EQ(w->outbox().pending.front().event.job_id, "job-1");
    EXPECT_EQ(w->outbox().pending.back().event.job_id, "job-64");
    for (int i = 0; i <= 64; ++i) w->handle(message("daily_active", "user-" + std::to_string(i)));
    ASSERT_EQ(w->outbox().seen.size(), 64u);
    EXPECT_EQ(w->outbox().seen.front().user_id, "user-1");
    EXPECT_TRUE(uploads().empty());
}

// A repeat is recognized by user, job and attempt together. Of the four calls, only the second is
// dropped; a new attempt or another user is recorded.
TEST_F(TelemetryWorker, ResultSavedRepeatsAreRecordedOnce) {
    fake.answer_telemetry({500, "{}"});
    auto w = start();
    w->handle(message("result_saved", "u", "job", 2));
    w->handle(message("result_saved", "u", "job", 2));
    w->handle(message("result_saved", "u", "job", 3));
    w->handle(message("result_saved", "v", "job", 3));
    EXPECT_EQ(w->outbox().pending.size(), 3u);
}

// While a disable-telemetry directory exists in the data dir, handle neither records, writes nor
// uploads. The added hour moves past any wait left by the first 500, so the wait cannot explain
// the missing upload. Removing the marker lets the next message record v and upload again.
TEST_F(TelemetryWorker, TheMarkerStopsEverythingAtOnceAndRemovingItResumes) {
    fake.answer_telemetry({500, "{}"});
    auto w = start();
    w->handle(message("daily_active", "u"));
    const std::string before = read_file(dir.path / "monitoring.json");
    std::filesystem::create_directory(dir.path / "disable-telemetry");
    mono += hours(1);
    w->handle(message("daily_active", "v"));
    w->handle(message("flush"));
    EXPECT_EQ(read_file(dir.path / "monitoring.json"), before);
    EXPECT_EQ(uploads().size(), 1u);
    std::filesystem::remove(dir.path / "disable-telemetry");
    w->handle(message("daily_active", "v"));
    EXPECT_EQ(w->outbox().pending.size(), 2u);
    EXPECT_EQ(uploads().size(), 2u);
}

// The service URL is pointed away from the fake, so an upload that reaches the fake came through
// the override, and it carries no authorization or client id.
TEST_F(TelemetryWorker, LocalOverrideCarriesNoCredentials) {
    ::setenv("QUILMARK_TELEMETRY_URL", (fake.base_url() + "/").c_str(), 1);
    ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:1", 1);
    auto w = start();
    w->handle(message("daily_active", "u"));
    auto got = uploads();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headers.count("authorization"), 0u);
    EXPECT_EQ(got[0].headers.count("x-client-id"), 0u);
}

// Overrides with a path, a query, a fragment or user info are rejected. A new user each round
// keeps every ping recorded, and due staying at mono shows no upload was tried.
TEST_F(TelemetryWorker, InvalidOverridesUploadNothing) {
    auto w = start();
    size_t n = 0;
    for (const std::string& url : {fake.base_url() + "/v1", fake.base_url() + "/?q=1", fake.base_url() + "/#f",
                                   "http://user@127.0.0.1:" + std::to_string(fake.port()) + "/"}) {
        ::setenv("QUILMARK_TELEMETRY_URL", url.c_str(), 1);
        w->handle(message("daily_active", "user-" + std::to_string(n)));
        EXPECT_EQ(w->outbox().pending.size(), ++n) << url;
        EXPECT_EQ(w->due(), mono) << url;  // nothing was tried
    }
    EXPECT_TRUE(uploads().empty());
}

// Four cases are discarded: text that is not JSON, a non-UUID installation, seen in the wrong
// shape, and a file over kMaxOutboxBytes. Each time the worker starts with an empty outbox and a
// new 36-character installation id.
TEST_F(TelemetryWorker, UnreadableOutboxesStartAfresh) {
    const std::string bad[] = {"{", R"({"installation":"nope","seen":[],"pending":[]})",
                               R"({"installation":"0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d","seen":{},"pending":[]})",
                               std::string(kMaxOutboxBytes + 1, ' ')};
    for (const auto& text : bad) {
        std::ofstream(dir.path / "monitoring.json", std::ios::trunc) << text;
        auto w = start();
        EXPECT_TRUE(w->outbox().pending.empty());
        EXPECT_EQ(w->outbox().installation.size(), 36u);
        EXPECT_NE(w->outbox().installation, "0e5b1d8a-4f3c-4a8e-9d7b-2f6c1e0a9b3d");
    }
}

// An unset variable and exactly "1" turn telemetry on; "0", "true", an empty value and a padded "
// 1" turn it off.
TEST(TelemetrySwitch, OnlyUnsetOrOneIsOn) {
    EXPECT_TRUE(enabled_by_environment(nullptr));
    EXPECT_TRUE(enabled_by_environment("1"));
    EXPECT_TRUE(enabled_by_environment("\xff"));
    EXPECT_FALSE(enabled_by_environment("0"));
    EXPECT_FALSE(enabled_by_environment("true"));
    EXPECT_FALSE(enabled_by_environment(""));
    EXPECT_FALSE(enabled_by_environment(" 1"));
}

}  // namespace
}  // namespace quilmark::monitoring

namespace quilmark::monitoring {
namespace {

// The worker runs on its own thread under the kernel's cut of its name, and
// ends once the last sender is gone.
TEST(TelemetryThread, NamedAndEndsWithTheLastSender) {
    testing::TempDir dir;
    // Reads each thread's name from its comm file under /proc/self/task and strips the trailing
    // newline.
    auto names = [] {
        std::vector<std::string> out;
        for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string n = testing::read_file(t.path() / "comm");
            if (!n.empty() && n.back() == '\n') n.pop_back();
            out.push_back(n);
        }
        return out;
    };
    // comm holds at most 15 characters of a name, so the worker thread shows up under this
    // shortened form.
    auto count = [&] { return std::ranges::count(names(), std::string("quilmark-monito")); };
    auto channel = make_channel();
    WorkerOptions o;
    o.outbox_path = dir.path / "monitoring.json";
    o.data_dir = dir.path;
    // The receiver is moved into the worker thread, which then lives until every sender is gone.
    ASSERT_TRUE(spawn_worker(std::move(channel.receiver), o));
    // Polls up to 200 times at 5 ms, about a second, for the thread to appear; the loop after
    // reset waits the same way for it to end.
    for (int i = 0; i < 200 && count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count(), 1);
    channel.sender.reset();
    for (int i = 0; i < 200 && count() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace quilmark::monitoring

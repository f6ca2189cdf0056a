// The update task's events, its single-task flag and the hourly loop.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "updates/updates.hpp"

namespace quilmark::updates {
namespace {

// Wires an Updater to test doubles. Its event sink records each payload, its spawn function queues
// the task instead of running it, and its sync function counts calls and returns sync_ok.
struct Harness {
    std::vector<std::string> events;
    std::deque<std::function<void()>> queued;  // the runtime, run by hand
    bool sync_ok = true;
    int syncs = 0;
    Updater updater{[this](const std::string& p) { events.push_back(p); },
                    [this](std::function<void()> t) { queued.push_back(std::move(t)); },
                    [this] {
                        ++syncs;
                        return sync_ok;
                    }};
    // Each task is popped before it runs, so one that queues another is not run twice. The loop
    // goes on until tasks queued during the run have run too.
    void run_queued() {
        while (!queued.empty()) {
            auto t = std::move(queued.front());
            queued.pop_front();
            t();
        }
    }
};

// Builds the expected event payload for a phase and message, with an empty version.
std::string status(const char* phase, const char* message) {
    return write_status_json({phase, message, ""});
}

TEST(Updates, StatusBeforeAnyTaskIsEmpty) {
    Harness h;
    EXPECT_EQ(write_status_json(h.updater.update_status()), R"({"phase":"","message":"","version":""})");
}

TEST(Updates, CheckAnnouncesCheckingTwiceThenCurrent) {
    Harness h;
    // The call answers "checking" at once, before any task runs; all three events come later, from
    // run_queued.
    EXPECT_EQ(h.updater.check_updates(), (UpdateStatus{"checking", kCheckingMessage, ""}));
    h.run_queued();
    EXPECT_EQ(h.events, (std::vector<std::string>{status("checking", kCheckingMessage),
                                                  status("checking", kCheckingMessage),
                                                  status("current", kCurrentMessage)}));
    EXPECT_FALSE(h.updater.running());
}

TEST(Updates, FailedSyncIsAnErrorAndClearsTheFlag) {
    Harness h;
    h.sync_ok = false;
    (void)h.updater.check_updates();
    h.run_queued();
    EXPECT_EQ(h.events.back(), status("error", kErrorMessage));
    EXPECT_FALSE(h.updater.running());
    // The cleared flag lets this second request start a new task, which is why syncs reaches 2.
    h.sync_ok = true;
    (void)h.updater.check_updates();  // the next request starts a new task
    h.run_queued();
    EXPECT_EQ(h.syncs, 2);
    EXPECT_EQ(h.events.back(), status("current", kCurrentMessage));
}

TEST(Updates, ACheckWhileATaskRunsStartsNothing) {
    Harness h;
    (void)h.updater.check_updates();
    // A request made while the first task is still queued reports "checking" but queues nothing
    // more.
    EXPECT_EQ(h.updater.check_updates().phase, "checking");
    EXPECT_EQ(h.queued.size(), 1u);
    h.run_queued();
    EXPECT_EQ(h.syncs, 1);
    EXPECT_EQ(h.events.size(), 3u);  // one run: checking, checking, current
}

TEST(Updates, AutoLoopChecksHourlyOnlyWhileTheSettingIsOn) {
    std::vector<long> sleeps;
    int checks = 0;
    bool on = false;
    // The fake sleep records each wait, turns the setting on at the third wait, and ends the loop
    // at the fifth by returning false. Only the third and fourth waits come while the setting is
    // on, giving two checks; the first wait is 3 seconds and every later one is 3600.
    auto sleep = [&](std::chrono::seconds s) {
        sleeps.push_back(static_cast<long>(s.count()));
        if (sleeps.size() == 3) on = true;
        return sleeps.size() < 5;
    };
    auto_update_loop([&] { return on; }, [&] { ++checks; }, sleep);
    EXPECT_EQ(sleeps, (std::vector<long>{3, 3600, 3600, 3600, 3600}));
    EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace quilmark::updates

// recording_prepare's refusals that come before any display work: a prepare
// already running, a scrolling capture, and the collection.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/registry.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "recording/recording.hpp"
#include "scroll_session/session.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh root named with a new UUID, an AppState with default settings, and its
// own registry holding the recording commands.
class RecordingPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qm-rec-prepare-" + paths::new_uuid());
        state_ = std::make_unique<AppState>(root_ / "work", Settings::defaults());
        recording::register_recording_commands(registry_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing if the removal fails.
        fs::remove_all(root_, ec);
    }
    // The task runner runs each task inline, so the reply has arrived by the time dispatch
    // returns. The result reads "ok:body" or "err:message", and "unanswered" survives only if no
    // reply callback ran.
    std::string prepare() {
        commands::Call c;
        c.name = "recording_prepare";
        c.payload = {{"region", {{"x", 10}, {"y", 10}, {"width", 200}, {"height", 100}}}};
        c.state = state_.get();
        std::string out = "unanswered";
        registry_.dispatch(
            std::move(c), [&](Result<commands::Reply> r) { out = r ? "ok:" + r->body : "err:" + r.error().display(); },
            [](std::function<void()> task) { task(); });
        return out;
    }

    fs::path root_;
    std::unique_ptr<AppState> state_;
    commands::Registry registry_;
};

// The same refusal text is expected for a running scrolling capture and for an active collection.
const std::string kBusy = "err:请先结束滚动截图或多图整理";

TEST_F(RecordingPrepare, RefusedWhileAScrollingCaptureRuns) {
    auto scroll = scroll_session::new_session(nullptr, MonitorInfo{}, Rect{0, 0, 300, 300});
    // The scrolling session must hold the slot for the refusal to apply; clear_slot frees it
    // afterwards for later tests.
    ASSERT_TRUE(scroll_session::occupy_slot(scroll));
    EXPECT_EQ(prepare(), kBusy);
    scroll_session::clear_slot(scroll->id);
    // A refused prepare leaves no recording session behind.
    EXPECT_FALSE(recording::status_snapshot());
}

TEST_F(RecordingPrepare, RefusedWhileTheCollectionIsActive) {
    {
        // The active flag is set under the collection's own lock, the way other code sees it.
        std::lock_guard l(state_->collection_state.lock);
        state_->collection_state.value.active = true;
    }
    EXPECT_EQ(prepare(), kBusy);
    EXPECT_FALSE(recording::status_snapshot());
}

TEST_F(RecordingPrepare, SecondPrepareWhileOneRunsIsRefused) {
    // The guard belongs to the process-wide slot, so the test clears it again; otherwise every
    // later prepare in the run would be refused.
    recording::global_slot().prepare_guard = true;
    EXPECT_EQ(prepare(), "err:正在准备录屏，请稍候");
    recording::global_slot().prepare_guard = false;
}

}  // namespace

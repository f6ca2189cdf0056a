// What is running and the rules between the tasks, read from the real slots:
// the scrolling capture's slot, the recording's slot, the still capture's busy
// flag and the collection's state.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_state/state.hpp"
#include "recording/session.hpp"
#include "running/running.hpp"
#include "scroll_session/session.hpp"

using namespace quilmark;
using running::Task;

namespace {

// Starts one task the way its own room does, and ends it again.
struct Started {
    // Undoes what start did. Each case calls it before the next, so the shared slots are empty
    // again.
    std::function<void()> stop;
};

// Sets the real state each query reads: the busy flag, the scrolling-capture slot, the
// process-wide recording slot or the collection's active flag.
Started start(Task task, AppState& state) {
    switch (task) {
        case Task::StillCapture:
            state.capture_busy->store(true);
            return {[&state] { state.capture_busy->store(false); }};
        case Task::ScrollingCapture: {
            auto session = scroll_session::new_session(nullptr, MonitorInfo{}, Rect{0, 0, 300, 300});
            // Expects the slot to be free, so a session left over from an earlier case would fail
            // here.
            EXPECT_TRUE(scroll_session::occupy_slot(session));
            return {[id = session->id] { scroll_session::clear_slot(id); }};
        }
        case Task::Recording: {
            // This slot is global rather than part of AppState, so the session must be removed in
            // stop or later tests would still see a recording.
            auto& slot = recording::global_slot();
            {
                std::lock_guard lock(slot.lock());
                slot.slot().emplace();
                slot.slot()->id = "running-test";
            }
            slot.set_phase("running-test", recording::RecordingPhase::Recording, std::nullopt);
            return {[&slot] { slot.remove_session("running-test"); }};
        }
        case Task::Collection: {
            std::lock_guard lock(state.collection_state.lock);
            state.collection_state.value.active = true;
            return {[&state] {
                std::lock_guard l(state.collection_state.lock);
                state.collection_state.value.active = false;
            }};
        }
    }
    // Reached only for a value outside the listed cases; the stop it returns does nothing.
    return {[] {}};
}

struct Answers {
    bool still_blocked;
    bool scrolling_blocked;
    bool recording_blocked;
    bool anything;
};

// The fields are filled in the same order Answers declares them. The still-capture query takes no
// state and reads only the global slots.
Answers ask(AppState& state) {
    return {running::still_capture_blocked(), running::scrolling_capture_blocked(state),
            running::recording_blocked(state), running::anything_running(state)};
}

}  // namespace

TEST(Running, EachTaskBlocksExactlyTheOnesItMustAndIsGoneWhenItEnds) {
    AppState state("/nonexistent", Settings::defaults());
    struct Case {
        const char* name;
        Task task;
        Answers expected;
    };
    // No task blocks its own kind. A still capture blocks nothing else, scrolling and recording
    // each block still capture and each other, and a collection blocks both captures of the
    // scrolling and recording kind but not a still capture.
    const Case cases[] = {
        {"still capture", Task::StillCapture, {false, false, false, true}},
        {"scrolling capture", Task::ScrollingCapture, {true, false, true, true}},
        {"recording", Task::Recording, {true, true, false, true}},
        {"collection", Task::Collection, {false, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started started = start(c.task, state);
        const Answers got = ask(state);
        EXPECT_EQ(got.still_blocked, c.expected.still_blocked);
        EXPECT_EQ(got.scrolling_blocked, c.expected.scrolling_blocked);
        EXPECT_EQ(got.recording_blocked, c.expected.recording_blocked);
        EXPECT_EQ(got.anything, c.expected.anything);
        started.stop();
        const Answers after = ask(state);
        // After stop every answer must be false again, which confirms no task left state behind.
        EXPECT_FALSE(after.still_blocked || after.scrolling_blocked || after.recording_blocked || after.anything);
    }
}

TEST(Running, ARecordingThatIsSavedNoLongerRuns) {
    AppState state("/nonexistent", Settings::defaults());
    Started started = start(Task::Recording, state);
    auto& slot = recording::global_slot();
    // Recording to Finalizing to Saving is allowed, and the recording still counts as running
    // while it saves.
    slot.set_phase("running-test", recording::RecordingPhase::Finalizing, std::nullopt);
    slot.set_phase("running-test", recording::RecordingPhase::Saving, std::nullopt);
    EXPECT_TRUE(running::recording_running());
    slot.set_phase("running-test", recording::RecordingPhase::Saved, std::nullopt);
    // Once Saved, the recording stops counting and a still capture is no longer blocked.
    EXPECT_FALSE(running::recording_running());
    EXPECT_FALSE(running::still_capture_blocked());
    started.stop();
}

TEST(Running, ACollectionWhoseLockIsHeldCountsAsRunningWithoutWaiting) {
    AppState state("/nonexistent", Settings::defaults());
    std::lock_guard lock(state.collection_state.lock);
    // The lock is held by this test for the whole call, so a query that waited for the lock would
    // never return; a held lock is read as running instead.
    EXPECT_TRUE(running::anything_running(state));
}

/*
 * Answers whether each of the four tasks runs and which starts are refused. The still capture
 * reads AppState.capture_busy and the collection reads collection_state under its mutex. The
 * scrolling capture and the recording call a probe function stored atomically by answer_with; a
 * probe never set answers false.
 */
#include "running/running.hpp"

#include <atomic>
#include <mutex>

namespace quilmark::running {

namespace {

using Probe = bool (*)();

std::atomic<Probe> g_scrolling{nullptr};
std::atomic<Probe> g_recording{nullptr};

// The probe is loaded once, so a concurrent answer_with cannot swap it between the null check and
// the call.
bool ask(const std::atomic<Probe>& probe) {
    const Probe p = probe.load();
    return p != nullptr && p();
}

}  // namespace

void answer_with(Task task, bool (*is_running)()) {
    // A task other than these two is ignored, so nothing changes for it.
    if (task == Task::ScrollingCapture) g_scrolling.store(is_running);
    if (task == Task::Recording) g_recording.store(is_running);
}

bool still_capture_running(const AppState& state) { return state.capture_busy->load(); }

bool scrolling_capture_running() { return ask(g_scrolling); }

bool recording_running() { return ask(g_recording); }

bool collection_running(AppState& state) {
    std::lock_guard lock(state.collection_state.lock);
    return state.collection_state.value.active;
}

bool still_capture_blocked() { return scrolling_capture_running() || recording_running(); }

bool scrolling_capture_blocked(AppState& state) {
    // The collection lock is taken before the recording probe is asked, even when the recording
    // turns out to be running.
    const bool collecting = collection_running(state);
    return recording_running() || collecting;
}

bool recording_blocked(AppState& state) { return scrolling_capture_running() || collection_running(state); }

bool anything_running(AppState& state) {
    if (still_capture_running(state)) return true;
    if (recording_running() || scrolling_capture_running()) return true;
    std::unique_lock lock(state.collection_state.lock, std::try_to_lock);
    return !lock.owns_lock() || state.collection_state.value.active;
}

}  // namespace quilmark::running

#pragma once
// What is running: the still capture, the scrolling capture, the recording and
// the collection, and the rules that keep them from overlapping. Features ask
// here instead of asking each other.
//
// The still capture and the collection keep their state in AppState. The
// scrolling capture and the recording keep theirs in their own slots; each
// slot tells this module how to read it (answer_with) when it is first used,
// so before that moment nothing of that task can be running.
#include "app_state/state.hpp"

namespace quilmark::running {

enum class Task { StillCapture, ScrollingCapture, Recording, Collection };

// Sets how a task that keeps its state in its own slot is read (the scrolling
// capture and the recording). Any thread; a later call replaces the earlier.
void answer_with(Task task, bool (*is_running)());

// Whether the task runs now.
bool still_capture_running(const AppState& state);
bool scrolling_capture_running();
bool recording_running();
bool collection_running(AppState& state);

// The rules between them.
// A still capture does not start while a scrolling capture or a recording runs.
bool still_capture_blocked();
// A scrolling capture does not start while a recording or the collection runs.
bool scrolling_capture_blocked(AppState& state);
// A recording is not prepared while a scrolling capture or the collection runs.
bool recording_blocked(AppState& state);
// Whether any of the four runs; a collection whose lock is held at this moment
// counts as running, so the caller never waits.
bool anything_running(AppState& state);

}  // namespace quilmark::running

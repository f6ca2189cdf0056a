/*
 * Connects the collection flow to the application's commands and windows. Each handler checks its
 * arguments and builds a Slot over the shared collection state (its mutex, its value and the
 * data_dir/collection folder), then runs one step from flow.hpp. It sends the copy that step
 * returns to the windows only after the step has released the lock. Desktop work a step needs,
 * such as cropping the frozen screens or creating the AI task, is passed in as lambdas, so the
 * step decides whether it runs under the lock.
 */
#include "collection/collection.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "ai_tasks/lifecycle.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "capture/frozen.hpp"
#include "collection/flow.hpp"
#include "collection/store.hpp"
#include "commands/capture_commands.hpp"
#include "commands/registry.hpp"
#include "encode/anotacion.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/collection_window.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::collection {

namespace fs = std::filesystem;

namespace {

// The Slot holds references into AppState, so it is only valid while that state lives; the folder
// is worked out afresh on each call.
Slot slot_of(AppState& state) { return Slot{state.collection_state.lock, state.collection_state.value, folder_of(state)}; }

// Replies and window broadcasts go through the same collection_view, so a command's answer matches
// what the windows are shown.
std::string status_json(const CollectionState& s) {
    return windows_mgr::collection_payload(windows_mgr::collection_view(s));
}

// The sign-in check and opening the window come before `begin`, so either failure returns early
// with the collection state untouched.
Result<commands::Reply> begin_command(const commands::Call& c) {
    auto user = auth::require_signed_in(*c.app);
    if (!user) return user.take_error();
    QM_TRY(windows_mgr::open_collection_window(*c.app));
    Slot slot = slot_of(*c.state);
    const CollectionState s = begin(slot);
    emit_state(*c.app, s);
    return commands::Reply::json(status_json(s));
}

Result<commands::Reply> next_command(const commands::Call& c) {
    auto region = commands::read_region_arg(c, "region");
    if (!region) return region.take_error();
    auto annotations = commands::read_annotations_arg(c, "annotations");
    if (!annotations) return annotations.take_error();
    AppState& state = *c.state;
    NextSteps steps;
    // Captures `region`, `annotations` and `state` by reference, so it is only valid during the
    // `next` call below, which runs it while holding the collection lock. The frozen-screens lock
    // is therefore always taken inside the collection lock. The placeholder error is always
    // overwritten by the crop's result.
    steps.cut = [&]() -> Result<RgbaImage> {
        Result<RgbaImage> image = AppError::msg("");
        {
            std::shared_lock lock(state.frozen_screens.lock);
            image = capture::crop_frozen_region(state.frozen_screens.value, *region);
        }
        // Annotations are drawn after the frozen-screens lock is released, so the drawing does not
        // hold up other readers.
        if (image && !annotations->empty()) encode::anotacion::render_annotations(*image, *annotations);
        return image;
    };
    // `next` calls this only after the image has been stored, so a failed crop or write does not
    // move the remembered region.
    steps.remember_region = [&] {
        std::unique_lock lock(state.last_region.lock);
        state.last_region.value = *region;
    };
    Slot slot = slot_of(state);
    auto s = next(slot, steps);
    if (!s) return s.take_error();
    // Ends the capture; the state sent from there shows the window.
    windows_mgr::close_capture_overlays(*c.app);
    return commands::Reply::json(status_json(*s));
}

Result<commands::Reply> done_command(const commands::Call& c) {
    shell::App& app = *c.app;
    Slot slot = slot_of(*c.state);
    // Task creation runs without the collection's lock: its sign-in check
    // ends the capture, which sends the collection state under that lock.
    HandOver handed = hand_over(slot, [&app](const std::vector<std::string>& paths) -> Result<std::string> {
        auto task = ai_tasks::create_task(app, paths, /*multi_image*/ true, false);
        if (!task) return task.take_error();
        return ai_tasks::task_response(*task);
    });
    // A failed hand-over sends nothing and leaves the capture overlays as they are.
    if (!handed.answer) return handed.answer.take_error();
    emit_state(app, handed.state);
    windows_mgr::close_capture_overlays(app);
    // The feedback is anchored at the centre of the last remembered region: x=100, y=50, width
    // 200, height 80 gives (200, 90). With no remembered region there is no anchor.
    std::optional<std::pair<double, double>> anchor;
    if (auto last = c.state->last_region.copy())
        anchor = std::pair{double(last->x) + double(last->width) / 2, double(last->y) + double(last->height) / 2};
    windows_mgr::queue_submission_feedback(app, anchor);
    return commands::Reply::json(std::move(*handed.answer));
}

// The collection-level reset both empties the state and closes any capture overlays.
Result<commands::Reply> exit_command(const commands::Call& c) {
    reset(*c.app);
    return commands::Reply::null();
}

// The capture starts only when an active collection sits between captures and is below the image
// limit.
Result<commands::Reply> resume_command(const commands::Call& c) {
    Slot slot = slot_of(*c.state);
    QM_TRY(check_resume(slot));
    QM_TRY(windows_mgr::start_capture(*c.app));
    return commands::Reply::null();
}

Result<commands::Reply> ready_command(const commands::Call& c) {
    Slot slot = slot_of(*c.state);
    // Setting page_ready lets emit_state show the window for an active collection between
    // captures.
    emit_state(*c.app, mark_ready(slot));
    return commands::Reply::null();
}

// Sync: it only copies the state under the lock.
Result<commands::Reply> status_command(const commands::Call& c) {
    Slot slot = slot_of(*c.state);
    return commands::Reply::json(status_json(snapshot(slot)));
}

}  // namespace

fs::path folder_of(const AppState& state) { return state.data_dir / "collection"; }

void emit_state(shell::App& app, const CollectionState& snapshot) {
    windows_mgr::show_collection_state(app, windows_mgr::collection_view(snapshot));
}

// The state is sent before the overlays close.
void reset(shell::App& app) {
    Slot slot = slot_of(app.state<AppState>());
    emit_state(app, collection::reset(slot));
    windows_mgr::close_capture_overlays(app);
}

// The window is opened before the image is added; when the step answers busy, the error is
// returned and no state is sent.
Status add_long_image(shell::App& app, const RgbaImage& image) {
    QM_TRY(windows_mgr::open_collection_window(app));
    Slot slot = slot_of(app.state<AppState>());
    auto s = collection::add_long_image(slot, image);
    if (!s) return s.take_error();
    emit_state(app, *s);
    return {};
}

// Sets the state directly under the lock rather than through a flow step. `page_ready` is left
// alone, and `capturing` is false, so the collection sits between captures.
void restore_at_start(shell::App& app) {
    AppState& state = app.state<AppState>();
    std::vector<std::string> kept = restore(folder_of(state));
    if (kept.empty()) return;
    {
        std::lock_guard lock(state.collection_state.lock);
        state.collection_state.value.paths = std::move(kept);
        state.collection_state.value.active = true;
        state.collection_state.value.capturing = false;
    }
    // Its page reports ready once loaded, which shows the bar.
    auto opened = windows_mgr::open_collection_window(app);
    // A failed window open is only logged; the restored collection stays active.
    if (!opened) std::fprintf(stderr, "no se ha podido abrir la ventana de la colección: %s\n",
                              opened.error().display().c_str());
}

// Every command runs asynchronously except the status query.
void register_collection_commands(commands::Registry& registry) {
    using commands::Kind;
    registry.add("collection_begin", Kind::Async, begin_command);
    registry.add("collection_next", Kind::Async, next_command);
    registry.add("collection_done", Kind::Async, done_command);
    registry.add("collection_exit", Kind::Async, exit_command);
    registry.add("collection_resume", Kind::Async, resume_command);
    registry.add("collection_ready", Kind::Async, ready_command);
    registry.add("collection_status", Kind::Sync, status_command);
}

}  // namespace quilmark::collection

// submit_ai_task: the overlay's selection, cut out of the frozen displays
// with its annotations burned in, becomes a new AI task.
#include <mutex>
#include <shared_mutex>

#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/submission.hpp"
#include "ai_tasks/submit.hpp"
#include "api/api.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "capture/frozen.hpp"
#include "capture/session.hpp"
#include "commands/capture_commands.hpp"
#include "commands/registry.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/overlays.hpp"

namespace quilmark::ai_tasks {

namespace {

// Binds each submission step to this application; the lambdas keep references to app and its
// state, so the steps must not outlive them.
SubmissionSteps app_steps(shell::App& app) {
    AppState& state = app.state<AppState>();
    SubmissionSteps steps;
    steps.require_signed_in = [&app]() -> Status {
        auto user = auth::require_signed_in(app);
        if (!user) return user.take_error();
        return {};
    };
    steps.current_generation = [] { return capture::current_generation(); };
    steps.crop = [&state](const Rect& region) {
        // A shared lock lets the crop run beside other readers of the frozen screens while writers
        // are kept out.
        std::shared_lock lock(state.frozen_screens.lock);
        return capture::crop_frozen_region(state.frozen_screens.value, region);
    };
    steps.remember_region = [&state](const Rect& region) {
        // Written under the exclusive lock, and only after the crop succeeded, so the stored
        // region is one that could be cut.
        std::unique_lock lock(state.last_region.lock);
        state.last_region.value = region;
    };
    steps.burn_annotations = [](RgbaImage& image, const std::vector<encode::anotacion::Anotacion>& list) {
        encode::anotacion::render_annotations(image, list);
    };
    steps.submit = [&app](const RgbaImage& image, bool layers) { return submit_capture(app, image, layers); };
    steps.end_capture = [&app](uint64_t generation) { windows_mgr::close_capture_overlays(app, generation); };
    steps.show_submitted = [&app](double x, double y) {
        windows_mgr::queue_submission_feedback(app, std::pair{x, y});
    };
    return steps;
}

// Every argument is read and checked before the busy lock is tried, so a malformed call fails
// without touching the capture.
Result<commands::Reply> submit_ai_task(const commands::Call& c) {
    auto region = commands::read_region_arg(c, "region");
    if (!region) return region.take_error();
    auto generation = c.arg<uint64_t>("generation");
    if (!generation) return generation.take_error();
    auto layers = c.opt_arg<bool>("layerDecomposition");
    if (!layers) return layers.take_error();
    auto annotations = commands::read_annotations_arg(c, "annotations");
    if (!annotations) return annotations.take_error();
    // Checked here as well as inside submit_capture, so an unknown service address is refused
    // before anything is cropped or the overlays closed.
    QM_TRY(api::service_base_url());

    SubmissionRequest request{*region, std::move(*annotations), *generation, layers->value_or(false)};
    // The mutex in the call's state lets one submission run at a time; a concurrent call gets the
    // busy error at once instead of waiting.
    auto task = submit_selection(c.state->ai_submission.mutex, app_steps(*c.app), request);
    if (!task) return task.take_error();
    return commands::Reply::json(task_response(*task));
}

}  // namespace

void register_submit_commands(commands::Registry& registry) {
    registry.add("submit_ai_task", commands::Kind::Async, submit_ai_task);
}

}  // namespace quilmark::ai_tasks

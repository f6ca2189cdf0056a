// scroll_mac_action: every action stops the sampler and collects its long
// image; copy, save, edit, ai and multi hand it on, cancel throws it away.
#include "ai_tasks/submit.hpp"
#include "auth/auth.hpp"
#include "clipboard/clipboard.hpp"
#include "collection/collection.hpp"
#include "commands/platform_commands.hpp"
#include "encode/png.hpp"
#include "export/save_path.hpp"
#include "app_state/state.hpp"
#include "scroll_session/long_image.hpp"
#include "scroll_session/scroll_session.hpp"
#include "session_store/session_store.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::scroll_session {

namespace {

// Any other string is refused before the session is looked up.
bool known_action(const std::string& action) {
    return action == "copy" || action == "save" || action == "edit" || action == "ai" || action == "multi" ||
           action == "cancel";
}

// Clears session.busy when scroll_mac_action returns by any path after claiming it, including
// errors and QM_TRY exits.
struct BusyRelease {
    ScrollSession& session;
    ~BusyRelease() { session.busy.store(false); }
};

// Joins the sampler (when an earlier action has not) and keeps its image.
Status collect_result(ScrollSession& session, bool cancel) {
    // take_sampler hands the sampler out once. A later action gets null and succeeds here, keeping
    // whatever result was stored before.
    auto sampler = session.take_sampler();
    if (!sampler) return {};
    // An empty optional after the join means the sampler thread ended without storing any result.
    auto out = sampler->result;
    try {
        // std::thread::join throws std::system_error, for example when the thread is not joinable.
        // The message is returned as the error.
        sampler->thread.join();
    } catch (const std::exception& e) {
        return AppError::msg(e.what());
    }
    // On cancel the thread is still joined, but its image is neither checked nor kept.
    if (cancel) return {};
    if (!out->has_value()) return AppError::msg("Scroll sampler stopped");
    Result<RgbaImage>& result = **out;
    if (!result) return result.error();
    RgbaImage image = std::move(*result);
    // The buffer must hold width × height × 4 bytes. For example, 100×50 needs 20000, and a larger
    // buffer passes.
    if (image.pixels.size() < size_t(image.width) * image.height * 4) return AppError::msg("Invalid result");
    session.set_result(std::make_shared<const RgbaImage>(std::move(image)));
    return {};
}

}  // namespace

// Binds each LongImageServices entry to the app's clipboard, save dialog, PNG writer, session
// store, editor, AI submission, collection and feedback. It then runs the generic overload with
// them and returns its answer.
Result<bool> run_long_image_action(shell::App& app, const RgbaImage& image, const Rect& rect,
                                   const std::string& action, std::pair<double, double> anchor) {
    AppState& state = app.state<AppState>();
    LongImageServices services;
    services.copy_image = [](const RgbaImage& im) { return clipboard::copy_image(im); };
    // The save directory is read from a fresh copy of the settings each time the picker runs.
    services.pick_save_path = [&state] {
        return exporter::pick_save_path(state.settings.copy().save_directory, "png", commands::save_dialog);
    };
    services.write_png = [](const std::filesystem::path& path, const RgbaImage& im) {
        return encode::png::write_png_file(path, im, im.width, im.height);
    };
    services.create_session = [&state](const RgbaImage& im, const Rect& r) -> Result<std::string> {
        auto session = session_store::create_session(state, im, r);
        if (!session) return session.take_error();
        return session->id;
    };
    services.open_editor = [&app](const std::string& id) { return windows_mgr::open_editor_window(app, id); };
    // The created task is discarded; only a failure to submit is reported.
    services.submit_ai = [&app](const RgbaImage& im) -> Status {
        auto task = ai_tasks::submit_capture(app, im, false);
        if (!task) return task.take_error();
        return {};
    };
    services.add_to_collection = [&app](const RgbaImage& im) { return collection::add_long_image(app, im); };
    services.show_submitted = [&app, anchor] { windows_mgr::queue_submission_feedback(app, anchor); };
    return run_long_image_action(services, image, rect, action);
}

// Steps in order: check the action, match the current session id, claim busy, signal stop, wait up
// to 5 s for readiness, and collect the sampler result. Then it checks sign-in for ai and multi.
// Cancel closes the windows, and other actions close them only when the action reports it is over.
Result<bool> scroll_mac_action(shell::App& app, const std::string& id, const std::string& action) {
    if (!known_action(action)) return AppError::msg(kUnknownAction);
    auto session = current_session();
    if (!session || session->id != id) return AppError::msg(kSessionOver);
    const bool cancel = action == "cancel";
    // Set before the busy check, so a cancel arriving during another action is recorded even
    // though it returns kActionRunning.
    if (cancel) session->cancel_requested.store(true);
    // Only the caller that flips busy from false proceeds. The guard is made after the claim, so a
    // refused caller never clears another action's flag.
    if (session->busy.exchange(true)) return AppError::msg(kActionRunning);
    BusyRelease release{*session};
    // Release ordering makes writes made before this store visible to a thread that reads stop
    // with acquire.
    session->stop.store(true, std::memory_order_release);

    // The command runs on the blocking pool: these waits hold none of the
    // async workers that captures use.
    if (!session->wait_ready(std::chrono::seconds(5))) return AppError::msg(kNotReady);

    QM_TRY(collect_result(*session, cancel));
    // Signed out, or the sign-in still being restored: the long image and
    // the windows stay, so that the user can try again or pick another action.
    if (action == "ai" || action == "multi") {
        auto user = auth::require_signed_in(app);
        if (!user) return user.take_error();
    }
    if (cancel) {
        close_scroll_windows(app, id);
        return true;
    }
    auto image = session->result();
    if (!image) return AppError::msg(kNoImage);
    auto over = run_long_image_action(app, *image, long_image_rect(session->region, *image), action,
                                      region_anchor(session->region));
    if (!over) return over.take_error();
    // False keeps the windows and the image, so the user can pick another action.
    if (*over) close_scroll_windows(app, id);
    return *over;
}

// Runs cancel on the blocking pool and ignores its result. The session pointer is copied into the
// task, keeping it alive, while app is captured by reference and must outlive the task.
void cancel_session_task(shell::App& app, const std::shared_ptr<ScrollSession>& session) {
    app.runtime().spawn_blocking([&app, session] { (void)scroll_mac_action(app, session->id, "cancel"); });
}

}  // namespace quilmark::scroll_session

// scroll_begin: a selected region becomes a scrolling capture.
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "capture/capture_session.hpp"
#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#include "core/thread_name.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "running/running.hpp"
#include "scroll_session/scroll_session.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::scroll_session {

namespace {

// Opens `ready` on every way out of the set-up, the early ones included.
struct ReadyOnExit {
    // Held by reference, so the session must outlive the guard; scroll_begin's local shared_ptr
    // keeps it alive to the end of the function.
    ScrollSession& session;
    // Opening twice does no harm: open_ready only sets a flag and wakes waiters. Both the explicit
    // open at the end of scroll_begin and this destructor can run.
    ~ReadyOnExit() { session.open_ready(); }
};

// Runs on its own thread with its own reference to the session. The record therefore outlives the
// sampler even after the slot is cleared. The stitched image, or its error, goes into `out`, which
// SamplerThread also holds.
void sampler_thread_main(std::shared_ptr<ScrollSession> session, Rect region,
                         std::shared_ptr<std::optional<Result<RgbaImage>>> out) {
    set_current_thread_name("quilmark-mac-scroll");
    try {
        auto grab = [region] { return capture::capture_region_rgba(region); };
        *out = scroll_capture::stitch::run_sampler(*session, grab);
    } catch (...) {
        out->reset();  // no result: the joiner reports the stopped sampler
    }
    // Drops this thread's reference before the thread returns, so the last owner may now be the
    // slot or a command task.
    session.reset();
}

Result<SamplerThread> start_sampler(const std::shared_ptr<ScrollSession>& session) {
    SamplerThread t;
    t.result = std::make_shared<std::optional<Result<RgbaImage>>>();
    try {
        // The session, region and result holder are copied into the new thread. std::thread throws
        // std::system_error when no thread can be started, and that becomes an io error here.
        t.thread = std::thread(sampler_thread_main, session, session->region, t.result);
    } catch (const std::system_error& e) {
        return AppError::io(e.code());
    }
    return t;
}

}  // namespace

// Permission, busy, size and display checks all come before a session exists, so these early
// failures leave no slot taken and no windows open.
Status scroll_begin(shell::App& app, const Rect& region) {
    QM_TRY(capture::ensure_screen_permission());
    AppState& state = app.state<AppState>();
    if (running::scrolling_capture_blocked(state)) return AppError::msg(kBusyElsewhere);
    // Both sides must be at least 80 points: a 79×400 region is refused.
    if (region.width < 80 || region.height < 80) return AppError::msg(kMinRegion);
    auto displays = windows_mgr::list_monitors();
    if (!displays) return displays.take_error();
    auto monitor = capture::monitor_containing(*displays, region);
    if (!monitor) return AppError::msg(kOtherDisplay);

    auto session = new_session(&app, *monitor, region);
    // Fails when another session holds the slot; nothing has been opened yet.
    QM_TRY(occupy_slot(session));
    ReadyOnExit ready{*session};

    // A partial failure can leave some windows built, so they are closed. close_scroll_windows
    // also empties the slot taken above.
    if (auto opened = open_scroll_windows(app, region, *monitor, session->id); !opened) {
        close_scroll_windows(app, session->id);
        return opened;
    }
    if (auto hidden = windows_mgr::hide_overlays_and_wait(app); !hidden) {
        close_scroll_windows(app, session->id);
        windows_mgr::place_overlay_window(app);
        return hidden;
    }
    // The first picture only once the overlays are off the screen (the
    // server has unmapped them) and the region shows what stays there: no
    // handle, no stale repaint.
    mainloop::post_and_wait([] { gdk_display_sync(gdk_display_get_default()); });
    // Copied into the lambda by value; whatever wait_until_still answers, set-up goes on to
    // sampling.
    const Rect area = region;
    (void)scroll_capture::stitch::wait_until_still([area] { return capture::capture_region_rgba(area); },
                                                   std::chrono::milliseconds(40), std::chrono::seconds(2));
    // The sampler starts only after the overlays are gone and the region has had up to 2 s to
    // settle.
    auto sampler = start_sampler(session);
    if (!sampler) {
        close_scroll_windows(app, session->id);
        windows_mgr::place_overlay_window(app);
        return sampler.take_error();
    }
    session->set_sampler(std::move(*sampler));
    windows_mgr::close_capture_overlays(app);
    // Opened before the cancel check, so the cancel run here does not wait on its own set-up.
    session->open_ready();
    // A cancel that came in during set-up is carried out now that a sampler exists to stop.
    if (session->cancel_requested.load()) (void)scroll_mac_action(app, session->id, "cancel");
    return {};
}

}  // namespace quilmark::scroll_session

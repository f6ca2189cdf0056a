// The capture session's main-thread steps: starting a capture, preparing and
// showing the overlays, the freeze result, the watchdog and the capture's end.
#include "windows_mgr/overlays.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_session.hpp"
#include "capture/freeze.hpp"
#include "capture/freeze_run.hpp"
#include "capture/frozen.hpp"
#include "capture/onscreen.hpp"
#include "capture/prepared_copy.hpp"
#include "capture/session.hpp"
#include "core/shared_bytes.hpp"
#include "crono/crono.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "overlay_window.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

using capture::freeze_state;

// Builds the callbacks the freeze thread calls; each one carries `generation`, so work from a
// capture that has since been replaced is dropped. `guard` is shared with `open_overlays`, and
// whichever main-thread step empties it first is the one that holds the busy guard.
capture::FreezeHooks freeze_hooks(shell::App& app, uint64_t generation, uint32_t pointer_display,
                                  std::shared_ptr<std::optional<BusyGuard>> guard) {
    capture::FreezeHooks h;
    AppState& state = app.state<AppState>();
    h.capture = [](size_t index) { return capture::capture_display(index); };
    // The overlay's curtain, and the page's copy of the picture beside it,
    // are made off the main thread, which then only hands them on.
    h.compress = [generation](MonitorInfo m, RgbaImage image) {
        // The id is copied before `m` is moved into `frozen_display` in the same call, because
        // argument evaluation order is unspecified and `m.id` could otherwise be read after the
        // move.
        const uint32_t id = m.id;
        return capture::frozen_display(std::move(m), std::move(image), [generation, id](const RgbaImage& picture) {
            // The curtain conversion runs as `meanwhile`, so it overlaps the copy into shared
            // memory on this thread.
            overlay::stage_pixels_beside(generation, id, picture,
                                         [&] { overlay::stage_curtain(generation, id, picture); });
        });
    };
    // A picture that goes to its page in shared memory is made into PNG
    // bands only if the page asks for them after all; any other's bands are
    // made once the display is stored, while its overlay comes up and its
    // page decodes the first bands.
    h.store = [&state, generation](std::vector<std::shared_ptr<const FrozenDisplay>> pass) {
        {
            // This is an exclusive lock because `show_overlays` and `check_freeze_result` read the
            // list under a shared lock on the main thread.
            std::unique_lock lock(state.frozen_screens.lock);
            for (auto& f : pass) state.frozen_screens.value.push_back(f);
        }
        // `pixels_staged` is false when the shared-memory copy failed, and that page will ask for
        // the PNG.
        for (auto& f : pass)
            if (!overlay::pixels_staged(generation, f->monitor.id)) capture::start_png_bands(f);
    };
    // Until the main thread has run the first pass's show, the pointer
    // display's overlay is not in `pending` yet but is waited for all the same.
    auto shown_registered = std::make_shared<std::atomic<bool>>(false);
    // A stale generation answers false, so the freeze thread stops waiting on a capture that was
    // superseded.
    h.pointer_overlay_pending = [generation, pointer_display, shown_registered] {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        if (s.generation != generation) return false;
        if (!shown_registered->load()) return true;
        for (const auto& p : s.pending)
            if (p.monitor_id == pointer_display) return true;
        return false;
    };
    // `shown_registered` is set only after `show_overlays` has pushed the pending entries, so
    // `pointer_overlay_pending` never sees an empty list too early.
    h.show = [&app, generation, shown_registered](std::vector<MonitorInfo> displays) {
        mainloop::post([&app, generation, shown_registered, displays = std::move(displays)] {
            show_overlays(app, displays, generation);
            shown_registered->store(true);
        });
    };
    h.finished = [&app, generation, guard](std::optional<std::string> error) {
        mainloop::post([&app, generation, guard, error = std::move(error)] {
            // Once the guard has been taken, a repeated post is ignored, so `check_freeze_result`
            // runs at most once per hook set.
            if (!*guard) return;
            BusyGuard g = std::move(**guard);
            guard->reset();
            check_freeze_result(app, error, std::move(g), generation);
        });
    };
    h.watchdog = [&app, generation] { mainloop::post([&app, generation] { frontend_ready_watchdog(app, generation); }); };
    h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    h.mark = [](std::string_view m) { crono::mark(m); };
    {
        // This is a snapshot taken once when the hooks are built; later changes to the collection
        // state are not seen by this capture.
        std::lock_guard lock(state.collection_state.lock);
        h.collection_active = state.collection_state.value.active;
    }
    return h;
}

// Hands display `monitor_id`'s picture of capture `generation` to its page in
// shared memory.
void send_pixels(shell::Window& w, uint32_t monitor_id, uint64_t generation, const overlay::PagePixels& pixels) {
    // If `emit_shared` fails, the failure is only logged, because the page then requests the PNG
    // bands.
    const nlohmann::json info = {
        {"monitorId", monitor_id}, {"generation", generation}, {"width", pixels.width}, {"height", pixels.height}};
    if (!w.emit_shared("dornavel://overlay-pixels", info.dump(), pixels.bytes->fd()))
        std::fputs("el congelado no se ha podido pasar a la pagina; la pagina lo pedira en PNG\n", stderr);
}

}  // namespace

// Returns as soon as the detached freeze thread starts; the busy guard travels with the hooks
// until `finished`. The generation is bumped first, so posts still queued from the previous
// capture find a mismatch and do nothing.
Status open_overlays(shell::App& app, BusyGuard guard) {
    auto listed = list_monitors();
    if (!listed) return listed.take_error();
    // An empty list must stop here, since `displays[order.pointer_index]` below needs at least one
    // display.
    if (listed->empty()) return AppError::msg("no se ha detectado ningún monitor");
    const std::vector<MonitorInfo> displays = std::move(*listed);
    const auto pointer = capture::cursor_location();

    uint64_t generation = 0;
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        generation = ++s.generation;
        s.pending.clear();
        s.unpainted.clear();
        s.cursor = pointer;
        s.first_shown = false;
    }
    // Any copy prepared for the previous capture is dropped so it cannot be mistaken for this one.
    capture::prepared_copy_slot().drop();

    std::set<std::string> expected;
    for (const MonitorInfo& d : displays) expected.insert(capture::overlay_label(d.id));
    // Window calls belong on the main thread, so this blocks until it has hidden overlays whose
    // display is no longer listed.
    mainloop::post_and_wait([&] {
        for (shell::Window* w : app.windows())
            if (overlay::is_overlay(w->label()) && !expected.count(w->label())) {
                overlay::set_up(w->label(), false);
                (void)w->hide();
            }
    });

    AppState& state = app.state<AppState>();
    {
        std::unique_lock lock(state.frozen_screens.lock);
        // Cleared before the thread starts, so `store` only ever appends this capture's displays.
        state.frozen_screens.value.clear();
    }

    const capture::FreezeOrder order = capture::freeze_order(displays, pointer);
    auto held = std::make_shared<std::optional<BusyGuard>>(std::move(guard));
    capture::FreezeHooks hooks = freeze_hooks(app, generation, displays[order.pointer_index].id, held);
    try {
        std::thread([hooks = std::move(hooks), order] {
            capture::freeze_displays(order.pointer_index, order.rest, hooks);
        }).detach();
    } catch (const std::system_error& e) {
        // If the thread cannot be created, the guard is dropped here so the app is not left busy.
        held->reset();
        return AppError::msg(std::string("no se ha podido congelar la pantalla: ") + e.what());
    }
    return {};
}

// Any frozen display counts as success: the guard moves into `freeze_state` so
// `close_capture_overlays` releases it when the capture ends, or is released now if a newer
// capture has begun. With nothing frozen, the overlays close and the error is reported only if
// this capture is still current.
void check_freeze_result(shell::App& app, std::optional<std::string> error, BusyGuard guard, uint64_t generation) {
    AppState& state = app.state<AppState>();
    bool any = false;
    {
        std::shared_lock lock(state.frozen_screens.lock);
        any = !state.frozen_screens.value.empty();
    }
    if (any) {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        if (s.generation == generation) {
            s.busy_guard.reset();
            s.busy_guard.emplace(std::move(guard));
        } else {
            guard.release();
        }
        return;
    }
    if (capture::current_generation() == generation) {
        close_capture_overlays(app);
        if (error) capture::report_capture_failure(app, *error);
    }
    guard.release();
}

void frontend_ready_watchdog(shell::App& app, uint64_t generation) {
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        // `watchdog_gives_up` decides under the lock; in every other case the capture is left
        // running.
        if (!capture::watchdog_gives_up(s, generation)) return;
    }
    std::fputs("Screenshot frontend did not become ready; cancelling overlays safely\n", stderr);
    close_capture_overlays(app);
    capture::report_capture_failure(app, "Screenshot interface did not become ready; please try again");
}

// Runs on the main thread for one freeze pass. Existing windows get their payload, and then their
// pixels; a missing window is created hidden instead. Each display that succeeds then gets its
// curtain, its size and entries in `pending` and `unpainted`, which `show_ready_overlay` and
// `show_painted_overlay` consume.
void show_overlays(shell::App& app, const std::vector<MonitorInfo>& displays, uint64_t generation) {
    if (capture::current_generation() != generation) return;
    AppState& state = app.state<AppState>();
    for (const MonitorInfo& d : displays) {
        const std::string label = capture::overlay_label(d.id);
        shell::Window* w = app.get_window(label);
        // Taken here whether it is sent or not: a page that is not sent it
        // asks for the PNG.
        const auto pixels = overlay::take_pixels(generation, d.id);
        if (w) {
            auto payload = capture::overlay_payload(state, d.id);
            if (payload) {
                // The payload first, so that the page reports ready at once;
                // the picture follows while the window comes up.
                payload->shared_pixels = pixels && w->loaded();
                w->emit("dornavel://overlay-show", capture::payload_json(*payload));
                if (payload->shared_pixels) send_pixels(*w, d.id, generation, *pixels);
            }
            crono::mark("emitido-" + std::to_string(d.id));
        } else {
            auto created = overlay::create(app, d);
            if (!created) {
                const std::string text = created.error().display();
                std::fprintf(stderr, "no se ha podido preparar el overlay: %s\n", text.c_str());
                capture::report_capture_failure(app, text);
                // A display whose window cannot be created gets no pending entry, and the
                // remaining displays still come up.
                continue;
            }
            w = *created;
        }
        {
            std::shared_lock lock(state.frozen_screens.lock);
            if (auto frozen = capture::find_frozen(state.frozen_screens.value, d.id))
                overlay::raise_curtain(*w, generation, d.id, (*frozen)->image);
        }
        overlay::size_to(*w, d);
        overlay::mark_holding(label);
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        s.pending.push_back(capture::PendingOverlay{label, d.id, d});
        s.unpainted.push_back(d.id);
    }
}

// When `painted` is false and the window exists without a curtain, it stays hidden until its
// picture is painted; a missing window is not held back. `take_ready_overlay` yields an entry only
// for the current generation, and `focus` decides whether this overlay takes the keyboard.
void show_ready_overlay(shell::App& app, uint64_t generation, uint32_t monitor_id, bool painted) {
    // A page that has its capture but not yet its picture is shown only
    // behind its curtain.
    if (!painted) {
        shell::Window* w = app.get_window(capture::overlay_label(monitor_id));
        if (w && !overlay::curtain_up(*w)) return;
    }
    std::optional<capture::ReadyOverlay> ready;
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        ready = capture::take_ready_overlay(s, generation, monitor_id);
    }
    if (!ready) return;
    set_window_rect(app, ready->overlay.label, ready->overlay.monitor, ready->focus);
    crono::mark("mostrada-" + std::to_string(monitor_id));
}

void show_painted_overlay(shell::App& app, uint64_t generation, uint32_t monitor_id) {
    show_ready_overlay(app, generation, monitor_id, true);
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        if (s.generation != generation) return;
        // Erased under the lock with a generation check, so a late paint from an older capture
        // does not touch the new list.
        std::erase(s.unpainted, monitor_id);
    }
    shell::Window* w = app.get_window(capture::overlay_label(monitor_id));
    if (!w || !overlay::curtain_up(*w)) return;
    overlay::lift_curtain(*w);
    crono::mark("telon-" + std::to_string(monitor_id));
}

void close_capture_overlays(shell::App& app) { close_capture_overlays(app, std::nullopt); }

// Without a generation, whatever capture is running is closed. The generation bump makes queued
// posts of the closed capture no-ops, and the busy guard is taken out under the lock but released
// only after the windows are parked and the lock is gone.
void close_capture_overlays(shell::App& app, std::optional<uint64_t> generation) {
    std::optional<BusyGuard> taken;
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        // An action that outlived its capture leaves the next one alone.
        if (generation && s.generation != *generation) return;
        ++s.generation;
        s.pending.clear();
        s.unpainted.clear();
        taken = std::move(s.busy_guard);
        s.busy_guard.reset();
    }
    capture::prepared_copy_slot().drop();
    emit_collection_state(app);
    park_overlay_windows(app);
    if (taken) taken->release();
}

// The generation, the overlays that were up and the keyboard holder are recorded on the main
// thread before the overlays move away, so `bring_overlays_back` can restore exactly those.
OverlaysAside set_overlays_aside(shell::App& app) {
    OverlaysAside aside;
    aside.generation = capture::current_generation();
    mainloop::post_and_wait([&] {
        for (shell::Window* w : app.windows())
            if (overlay::is_overlay(w->label()) && overlay::is_up(w->label())) aside.labels.push_back(w->label());
        aside.holder = overlay::keyboard_holder();
    });
    move_overlays_away(app, false);
    return aside;
}

void bring_overlays_back(shell::App& app, const OverlaysAside& aside) {
    // Returns early if a capture began or ended in between; the overlays then stay away.
    if (capture::current_generation() != aside.generation) return;
    auto displays = list_monitors();
    if (!displays) return;
    for (const std::string& label : aside.labels) {
        const auto id = overlay_display_id(label);
        for (const MonitorInfo& d : *displays)
            if (id && d.id == *id) set_window_rect(app, label, d, label == aside.holder);
    }
}

Status hide_overlays_and_wait(shell::App& app) {
    {
        auto& s = freeze_state();
        std::lock_guard lock(s.mutex);
        // Once `show_overlays` has registered, emptying `pending` makes `pointer_overlay_pending`
        // answer false, so the freeze thread stops waiting.
        s.pending.clear();
    }
    // The promise is shared with the posted step, so it stays alive even when the wait below times
    // out first.
    auto reply = std::make_shared<std::promise<Status>>();
    std::future<Status> done = reply->get_future();
    auto hide = [&app, reply] {
        Status outcome;
        overlay::release_keyboard();
        for (shell::Window* w : app.windows()) {
            if (!w->label().starts_with("overlay-")) continue;
            overlay::set_up(w->label(), false);
            auto hidden = w->hide();
            // The first failure is kept, and the remaining overlays are still hidden.
            if (!hidden && outcome) outcome = hidden.take_error();
        }
        reply->set_value(std::move(outcome));
    };
    // It runs inline on the main thread, because posting and then waiting there would block the
    // loop that has to run it.
    if (mainloop::is_main_thread()) {
        hide();
    } else {
        mainloop::post(hide);
    }
    if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
        return AppError::msg("截图浮层隐藏未完成");
    try {
        Status outcome = done.get();
        if (!outcome) return AppError::msg(outcome.error().display());
    } catch (const std::future_error&) {
        return AppError::msg("截图浮层隐藏未完成");  // the step was dropped unrun
    }
    return {};
}

// Creates hidden overlays ahead of time for displays that have none, so a later capture can reuse
// them; failures are only logged.
void warm_up_overlays(shell::App& app) {
    auto listed = list_monitors();
    if (!listed) return;
    for (const MonitorInfo& d : *listed) {
        if (app.get_window(capture::overlay_label(d.id))) continue;
        auto created = overlay::create(app, d);
        if (!created) std::fprintf(stderr, "no se ha podido preparar el overlay: %s\n", created.error().display().c_str());
    }
}

}  // namespace quilmark::windows_mgr

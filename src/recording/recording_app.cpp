// The recording commands and windows on top of the shell.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "monitoring/monitoring.hpp"
#include "capture/displays.hpp"
#include "capture/session.hpp"
#include "commands/platform_commands.hpp"
#include "core/text.hpp"
#include "core/thread_name.hpp"
#include "export/save_path.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "owned_process/owned_process.hpp"
#include "paths/paths.hpp"
#include "quilmark_capture.h"
#include "quilmark_recording.h"
#include "recording/recording.hpp"
#include "running/running.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::recording {

namespace fs = std::filesystem;
using commands::Call;
using commands::Kind;
using commands::Reply;

namespace {

// Points at the shell's quit-pending flag once install has run. Recording threads read it so a
// quit can reach a running recording; while null, no flag has been installed.
std::atomic<std::atomic<bool>*> g_quit_pending{nullptr};
// Set by install for the control window's close handler, which is given no app. While it is null
// that handler only blocks the close.
std::atomic<shell::App*> g_app{nullptr};

// Gives the recorder back-end the app services it needs: closing frame edges, hiding the control
// bar, exiting, reading the save folder and running the native tool. Window work is posted to the
// main loop and waited for, so these may be called from recording or recovery threads.
class AppHost final : public RecorderHost {
public:
    explicit AppHost(shell::App& app) : app_(app) {}
    void close_border_windows(const std::string& id) override { recording::close_border_windows(app_, id); }
    void hide_control_window() override {
        // post_and_wait blocks the calling thread until the hide has run on the main loop.
        mainloop::post_and_wait([this] {
            if (shell::Window* w = app_.get_window(kControlLabel)) (void)w->hide();
        });
    }
    void request_exit() override { app_.exit(0); }
    // The settings are copied, so the folder is read without holding their lock.
    fs::path save_directory() override { return app_.state<AppState>().settings.copy().save_directory; }
    Result<std::string> run_native_tool(const std::vector<std::string>& args) override {
        return owned_process::run_native_tool(args);
    }

private:
    shell::App& app_;
};

// Clears a flag on every way out.
struct FlagRelease {
    // Held by reference, so the flag must outlive the guard. The release store publishes the work
    // done under the flag before another thread can claim it with compare_exchange.
    std::atomic<bool>& flag;
    ~FlagRelease() { flag.store(false, std::memory_order_release); }
};

// Used on the frame edges, so the frame drawn round the recorded area never takes clicks meant for
// the windows beneath it.
void set_click_through(GtkWidget* widget) {
    // An empty input shape: clicks go to whatever lies below.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
}

// The control bar is 520 points wide, 88 high, or 136 with an error line
// under its buttons: the only sizes its page may give it.
constexpr int kControlWidth = 520;
constexpr int kControlHeight = 88;
constexpr int kControlHeightWithError = 136;

// The bar is made at the taller error height, unresizable, undecorated and kept on top. x and y
// leave the options unchanged; the caller moves the bar after it is created.
shell::WindowOptions control_options(int x, int y) {
    shell::WindowOptions o;
    o.label = kControlLabel;
    o.url = "recording.html";
    o.title = kControlTitle;
    o.width = kControlWidth;
    o.height = kControlHeightWithError;
    o.resizable = false;
    o.decorations = false;
    o.always_on_top = true;
    o.visible = true;
    o.center = false;
    (void)x;
    (void)y;
    return o;
}

// One frame edge: transparent, unfocused, kept off the taskbar and sized to its strip from
// border_rects. The caller sets its position.
shell::WindowOptions border_options(const std::string& label, const Rect& r) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "scroll.html?mode=record-edge";
    o.title = kBorderTitle;
    o.width = int(r.width);
    o.height = int(r.height);
    o.resizable = false;
    o.transparent = true;
    o.decorations = false;
    o.always_on_top = true;
    o.focus = false;
    o.visible = true;
    o.skip_taskbar = true;
    return o;
}

Result<std::vector<MonitorInfo>> monitors() { return windows_mgr::list_monitors(); }

// One desktop notice for everything recovered at start.
void announce_recovered(const std::vector<fs::path>& movies, const std::string& language) {
    // The text is picked by language code, and any code other than zh-CN or en gets the Spanish
    // one. Paths go through lossy_utf8, so stray bytes cannot break the text. The message is
    // logged first, so it still reaches the log when notifications cannot start.
    std::string body = language == "zh-CN" ? "已恢复意外退出前录制的内容，保存在："
                       : language == "en"  ? "What was recorded before the unexpected exit was recovered to:"
                                           : "Se ha recuperado lo grabado antes del cierre inesperado en:";
    for (const auto& m : movies) body += "\n" + text::lossy_utf8(m.string());
    g_message("%s", body.c_str());
    // Notifications are initialised only once per process. If that fails, only the log line
    // remains.
    if (!notify_is_initted() && !notify_init("Quilmark")) return;
    NotifyNotification* n = notify_notification_new("Quilmark", body.c_str(), "video-x-generic");
    (void)notify_notification_show(n, nullptr);
    g_object_unref(n);
}

// Recovery runs on a detached thread so start-up does not wait for it. The settings are copied
// first, but the app is captured by reference, so it has to outlive the thread.
void recover_at_start(shell::App& app) {
    AppState& state = app.state<AppState>();
    const Settings settings = state.settings.copy();
    const fs::path recordings = state.data_dir / "recordings";
    std::thread([&app, recordings, save_dir = settings.save_directory,
                 language = settings::language_code(settings.language)] {
        set_current_thread_name("qm-rec-recover");
        AppHost host(app);
        const auto movies = recover_leftovers(host, recordings, save_dir);
        // A notice appears only when something was recovered.
        if (!movies.empty()) announce_recovered(movies, language);
    }).detach();
}

}  // namespace

void install(shell::App& app, std::atomic<bool>& quit_pending) {
    g_quit_pending.store(&quit_pending);
    g_app.store(&app);
    global_slot().set_announce([&app](const std::string& payload) { app.emit("quilmark://recording", payload); });
    recover_at_start(app);
}

std::optional<RecordingStatus> status_snapshot() { return global_slot().status_snapshot(); }

// Matches on the session-id prefix, so it closes the edges of every showing of the session,
// whatever uuid they carry. It runs on the main loop and waits.
void close_border_windows(shell::App& app, const std::string& id) {
    mainloop::post_and_wait([&] {
        for (shell::Window* w : app.windows())
            if (is_border_of(w->label(), id)) w->destroy();
    });
}

// Shows the control bar and then four fresh frame edges for a session already in the slot. It
// fails before touching any window when the slot is empty, or when the display's visible frame is
// not finite or has no positive size.
Status open_recording_windows(shell::App& app, const Rect& region, const MonitorInfo& display) {
    auto status = status_snapshot();
    if (!status) return AppError::msg("录屏会话已关闭");
    double frame[4] = {};
    // frame receives x, y, width and height of the display's usable area, and the bar is kept
    // inside it.
    if (!quilmark_visible_frame(display.x, display.y, display.width, display.height, frame) ||
        !std::isfinite(frame[0]) || !std::isfinite(frame[1]) || !std::isfinite(frame[2]) ||
        !std::isfinite(frame[3]) || frame[2] <= 0 || frame[3] <= 0)
        return AppError::msg("无法确定录屏控制栏的可用屏幕范围，请重试");
    const WindowPosition at = control_window_position(region, frame[0], frame[1], frame[2], frame[3]);

    Status result;
    mainloop::post_and_wait([&] {
        shell::Window* control = app.get_window(kControlLabel);
        // The bar is made once and then reused. Its web view's minimum is the short 88-point
        // height, so the page can shrink the window again, and the page may ask only for the two
        // listed sizes.
        if (!control) {
            auto created = app.create_window(control_options(int(at.x), int(at.y)));
            if (!created) {
                result = created.take_error();
                return;
            }
            control = *created;
            if (control->web_view())
                gtk_widget_set_size_request(GTK_WIDGET(control->web_view()), kControlWidth, kControlHeight);
            control->allow_page_sizes({{kControlWidth, kControlHeight}, {kControlWidth, kControlHeightWithError}});
        }
        control->set_title(kControlTitle);
        // Each showing resets the tall size and the new position, since an earlier session may
        // have left the bar at either size.
        control->set_size(kControlWidth, kControlHeightWithError);
        control->move(int(at.x), int(at.y));
        auto shown = control->show();
        if (!shown) result = shown.take_error();
    });
    QM_TRY(result);

    // This session's old edges go first. The fresh uuid keeps the new labels apart from any old
    // edge still closing.
    close_border_windows(app, status->id);
    const std::string uuid = paths::new_uuid();
    const auto rects = border_rects(region);
    mainloop::post_and_wait([&] {
        // On any failure the edges already made are destroyed, so either all four show or none do.
        // The control bar is left as it is.
        std::vector<shell::Window*> made;
        for (int i = 0; i < 4; ++i) {
            auto created = app.create_window(border_options(border_label(status->id, uuid, i), rects[size_t(i)]));
            if (!created) {
                result = created.take_error();
                break;
            }
            shell::Window* w = *created;
            // With an empty list the edge page may not resize its window.
            w->allow_page_sizes({});
            made.push_back(w);
            if (!w->gtk_window()) {
                result = AppError::framework("border window has no native window");
                break;
            }
            if (w->web_view()) {
                // The red background is what makes the thin strip visible. The web view is held at
                // the strip's exact size.
                GdkRGBA red{0.94, 0.23, 0.23, 1.0};
                webkit_web_view_set_background_color(w->web_view(), &red);
                gtk_widget_set_size_request(GTK_WIDGET(w->web_view()), int(rects[size_t(i)].width),
                                            int(rects[size_t(i)].height));
            }
            // The edge is placed and sized through GTK directly, after the shell made it.
            // Click-through is set last.
            gtk_window_move(GTK_WINDOW(w->gtk_window()), rects[size_t(i)].x, rects[size_t(i)].y);
            gtk_window_resize(GTK_WINDOW(w->gtk_window()), int(rects[size_t(i)].width), int(rects[size_t(i)].height));
            set_click_through(w->gtk_window());
        }
        if (!result)
            for (shell::Window* w : made) w->destroy();
    });
    return result;
}

// Closing the control bar never destroys it. With no session, or one that is Saved, SaveFailed or
// Cancelled, the close only hides the bar. While Preparing it cancels. In any other phase it sends
// stop, which control_decision ignores once Finalizing or Saving. Before install the close is only
// blocked.
void handle_controls_window_event(shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();
    shell::App* owner = g_app.load();
    if (!owner) return;
    shell::App& app = *owner;
    auto status = status_snapshot();
    if (!status || status->phase == RecordingPhase::Saved || status->phase == RecordingPhase::SaveFailed ||
        status->phase == RecordingPhase::Cancelled) {
        if (shell::Window* w = app.get_window(kControlLabel)) (void)w->hide();
        return;
    }
    (void)recording_control(app, status->id,
                            status->phase == RecordingPhase::Preparing ? "cancel" : "stop");
}

// Judges the action against the phase under the slot lock. A cancel while Preparing is handled
// here, since no recording thread exists yet. The lock is dropped before the main-loop wait and
// remove_session, so no wait happens while it is held.
Status recording_control(shell::App& app, const std::string& id, const std::string& action) {
    SessionSlot& slot = global_slot();
    std::unique_lock lock(slot.lock());
    auto& session = slot.slot();
    if (!session || session->id != id) return AppError::msg("录屏会话已关闭");
    switch (control_decision(action, session->phase)) {
        case ControlDecision::CancelPrepared: {
            // recording_start needs Preparing, so this phase keeps it from starting the session
            // while the windows close.
            session->phase = RecordingPhase::Finalizing;
            lock.unlock();
            mainloop::post_and_wait([&] {
                if (shell::Window* w = app.get_window(kControlLabel)) (void)w->hide();
            });
            close_border_windows(app, id);
            slot.remove_session(id);
            return {};
        }
        case ControlDecision::Refuse: return AppError::msg("当前录屏状态不支持此操作");
        case ControlDecision::Ignore: return {};
        case ControlDecision::Send: break;
    }
    // Only recording_start sets control_sender. send fails once the recording thread has dropped
    // its receiver.
    if (!session->control_sender) return AppError::msg("录屏尚未启动");
    if (!session->control_sender->send(action)) return AppError::msg("录屏线程已结束");
    return {};
}

namespace {

// Sets up a session for a region chosen in a capture. prepare_guard lets one prepare run at a
// time, and FlagRelease frees it on every return. The capture generation is read first, so only
// that capture's overlays are closed later.
Result<Reply> recording_prepare(const Call& c) {
    auto region = c.arg<Rect>("region");
    if (!region) return region.take_error();
    const uint64_t generation = capture::current_generation();
    AppState& state = *c.state;
    SessionSlot& slot = global_slot();
    bool expected = false;
    if (!slot.prepare_guard.compare_exchange_strong(expected, true))
        return AppError::msg("正在准备录屏，请稍候");
    FlagRelease guard{slot.prepare_guard};
    // 2. X11 grants screen recording. 3. Neither a scrolling capture nor the
    // collection may be active.
    if (running::recording_blocked(state)) return AppError::msg("请先结束滚动截图或多图整理");
    shell::App& app = *c.app;
    auto listed = monitors();
    if (!listed) return listed.take_error();
    // The region must lie on one display, whose scale later sets the output size.
    auto display = capture::monitor_containing(*listed, *region);
    if (!display) return AppError::msg("请选择单块屏幕内的录屏区域");
    if (region->width < 16 || region->height < 16) return AppError::msg("录屏区域至少需要 16×16");

    std::string id;
    {
        std::unique_lock lock(slot.lock());
        auto& session = slot.slot();
        // A session whose save failed is kept, not replaced. Its windows reopen on the display
        // that still holds its stored top-left corner, and the new region is ignored.
        if (session && session->phase == RecordingPhase::SaveFailed) {
            const Rect stored = session->source_region;
            lock.unlock();
            auto again = monitors();
            if (!again) return again.take_error();
            for (const MonitorInfo& d : *again) {
                if (stored.x >= d.x && stored.x < int64_t(d.x) + d.width && stored.y >= d.y &&
                    stored.y < int64_t(d.y) + d.height) {
                    QM_TRY(open_recording_windows(app, stored, d));
                    return Reply::null();
                }
            }
            return AppError::msg("录屏原屏幕已断开，请先保存当前录屏");
        }
        // A Saved or Cancelled session falls through here and is replaced. Any other active
        // session blocks.
        if (session && phase_active(session->phase)) return AppError::msg("请先结束当前录屏");
        RecordingSession fresh;
        fresh.id = paths::new_uuid();
        // The movie goes in a folder named for the session id under data_dir/recordings, the same
        // folder recover_at_start passes to recovery.
        fresh.output_path = state.data_dir / "recordings" / fresh.id / "capture.mp4";
        const OutputSize size = output_size(region->width, region->height, float(display->scale));
        fresh.width = size.width;
        fresh.height = size.height;
        {
            std::shared_lock settings(state.settings.lock);
            fresh.save_dir = state.settings.value.save_directory;
        }
        fresh.source_region = *region;
        id = fresh.id;
        // The replaced session is moved into old, so it is destroyed at the end of this block,
        // after the lock is released.
        std::optional<RecordingSession> old = std::move(session);
        session = std::move(fresh);
        lock.unlock();
    }
    // If the windows cannot be shown, the new session is removed and the slot is left empty.
    auto opened = open_recording_windows(app, *region, *display);
    if (!opened) {
        slot.remove_session(id);
        return opened.take_error();
    }
    // The capture the region was taken from ends here (its overlays go out
    // of sight and the next capture may start); a later one is left alone.
    windows_mgr::close_capture_overlays(app, generation);
    // controls_ready lets recording_start proceed. If the session was cancelled or replaced in the
    // meantime, the windows just opened are closed again.
    const bool still = slot.with_session(id, [](RecordingSession& s) { s.controls_ready = true; });
    if (!still) {
        close_border_windows(app, id);
        mainloop::post_and_wait([&] {
            if (shell::Window* w = app.get_window(kControlLabel)) (void)w->hide();
        });
        return AppError::msg("录屏准备已取消");
    }
    // Status is announced only after the windows are ready.
    slot.emit_recording_status();
    return Reply::null();
}

// Moves a prepared session to Starting and hands a copy of its job to a detached recording thread.
// The check and every field reset happen under one lock, so a second start for the same id fails.
Result<Reply> recording_start(const Call& c) {
    monitoring::record_daily_active(*c.app);
    auto id = c.arg<std::string>("id");
    if (!id) return id.take_error();
    auto system_audio = c.arg<bool>("systemAudio");
    if (!system_audio) return system_audio.take_error();
    auto microphone = c.arg<bool>("microphone");
    if (!microphone) return microphone.take_error();
    shell::App& app = *c.app;
    SessionSlot& slot = global_slot();
    // The sender is kept in the session for recording_control, and the receiver goes to the
    // thread. Each end notices when the other is dropped.
    auto [sender, receiver] = make_control_channel();
    RecordingJob job;
    {
        std::lock_guard lock(slot.lock());
        auto& s = slot.slot();
        if (!s || s->id != *id || s->phase != RecordingPhase::Preparing || !s->controls_ready)
            return AppError::msg("录屏已开始或已关闭");
        s->phase = RecordingPhase::Starting;
        s->system_audio = *system_audio;
        s->microphone = *microphone;
        s->elapsed_ms = 0;
        s->running_since.reset();
        s->control_sender = std::move(sender);
        s->segments.clear();
        s->assembled = false;
        s->error.reset();
        s->path.reset();
        job.id = s->id;
        job.region = s->source_region;
        job.output_path = s->output_path;
        job.system_audio = *system_audio;
        job.microphone = *microphone;
    }
    job.show_cursor = c.state->settings.copy().capture_cursor;
    // Without install there is no quit flag, so the thread gets a static flag that stays false.
    std::atomic<bool>* quit = g_quit_pending.load();
    try {
        std::thread(
            [&app, quit](ControlReceiver rx, RecordingJob j) {
                set_current_thread_name("quilmark-mac-recording");
                static std::atomic<bool> no_quit{false};
                AppHost host(app);
                run_recording(global_slot(), host, real_bridge(), std::move(rx), std::move(j), quit ? *quit : no_quit);
            },
            std::move(receiver), job)
            .detach();
    } catch (const std::system_error& e) {
        // If the thread cannot start, the session returns to Preparing with the error text, which
        // transition_allowed permits from Starting.
        slot.set_phase(job.id, RecordingPhase::Preparing, std::string(e.what()));
        return AppError::io(e.code());
    }
    return Reply::null();
}

// Saves a session whose save failed to a path the user picks. The per-session saving flag is
// claimed under the slot lock and blocks a second save while one runs. The paths are copied, so
// the slow save runs without the lock. A cancelled dialog returns null and does nothing.
Result<Reply> recording_save_as(const Call& c) {
    auto id = c.arg<std::string>("id");
    if (!id) return id.take_error();
    SessionSlot& slot = global_slot();
    fs::path output;
    std::vector<fs::path> segments;
    bool assembled = false;
    std::shared_ptr<std::atomic<bool>> saving;
    {
        std::lock_guard lock(slot.lock());
        auto& s = slot.slot();
        if (!s || s->id != *id || s->phase != RecordingPhase::SaveFailed) return AppError::msg("没有待保存的视频");
        bool expected = false;
        if (!s->saving->compare_exchange_strong(expected, true)) return AppError::msg("正在保存录屏，请稍候");
        saving = s->saving;
        output = s->output_path;
        segments = s->segments;
        assembled = s->assembled;
    }
    FlagRelease release{*saving};
    const fs::path folder = c.state->settings.copy().save_directory;
    auto chosen = exporter::pick_save_path(folder, "mp4", commands::save_file_dialog);
    if (!chosen) return Reply::null();
    AppHost host(*c.app);
    QM_TRY(save_recording_as(slot, host, *id, output, segments, assembled, *chosen));
    return Reply::null();
}

// Linux keeps no microphone privacy page: the sound settings stand in for it.
Result<Reply> open_microphone_settings(const Call&) {
    // A status of 0 first triggers a permission request, and -1 from that request is reported as a
    // timeout. Next, the first listed sound-settings program found on PATH is launched. A failed
    // spawn moves on to the next program.
    int32_t status = quilmark_microphone_status();
    if (status == 0 && quilmark_microphone_request() == -1)
        return AppError::msg("Microphone permission request timed out");
    const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"}, {"xfce4-mixer"}};
    for (const auto& cmd : candidates) {
        gchar* found = g_find_program_in_path(cmd[0].c_str());
        if (!found) continue;
        g_free(found);
        std::vector<gchar*> argv;
        // argv points into cmd's strings, which live through the spawn. const_cast only meets the
        // GLib signature.
        for (const auto& a : cmd) argv.push_back(const_cast<gchar*>(a.c_str()));
        argv.push_back(nullptr);
        GError* err = nullptr;
        const gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                          nullptr, &err);
        if (err) g_error_free(err);
        if (ok) return Reply::null();
    }
    return AppError::msg("Unable to open System Settings");
}

}  // namespace

void register_recording_commands(commands::Registry& registry) {
    registry.add("recording_prepare", Kind::Async, recording_prepare);
    registry.add("recording_start", Kind::Async, recording_start);
    registry.add("recording_save_as", Kind::Async, recording_save_as);
    // Answers the JSON literal null when no session exists.
    registry.add("recording_status", Kind::Sync, [](const Call&) -> Result<Reply> {
        return Reply::json(write_status_json(status_snapshot()));
    });
    registry.add("recording_control", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        auto action = c.arg<std::string>("action");
        if (!action) return action.take_error();
        QM_TRY(recording_control(*c.app, *id, *action));
        return Reply::null();
    });
    registry.add("open_macos_microphone_settings", Kind::Async, open_microphone_settings);
}

}  // namespace quilmark::recording

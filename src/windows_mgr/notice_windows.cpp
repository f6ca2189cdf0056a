/*
 * Creates, places, shows and hides the small notice windows: the completion toast and the
 * submission feedback. Each is a hidden, undecorated, always-on-top notification window that is
 * created once and looked up by label after that. Showing a notice first takes a sequence number
 * from its state in the app and sends it to the page as the event payload. Placing a notice lists
 * the displays, takes the chosen display's work area in pixels and converts the frame back to
 * points for GTK.
 */
#include "windows_mgr/notice_windows.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app_state/notices.hpp"
#include "capture/onscreen.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_placement.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

// Windows start hidden and refuse focus; the place routines show them without activating them.
shell::WindowOptions notice_options(const char* label, const char* url, const char* title, int width, int height) {
    shell::WindowOptions o;
    o.label = label;
    o.url = url;
    o.title = title;
    o.width = width;
    o.height = height;
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.visible = false;
    o.decorations = false;
    o.always_on_top = true;
    o.focus = false;
    o.accept_focus = false;
    o.skip_taskbar = true;
    o.type = app_config::WindowType::Notification;
    o.center = false;
    return o;
}

Result<shell::Window*> create_notice_window(shell::App& app, const shell::WindowOptions& o) {
    auto created = app.create_window(o);
    if (!created) return created.take_error();
    shell::Window* w = *created;
    // A window can come back already destroyed, so a missing GTK widget counts as a failure here.
    if (!w->gtk_window()) return AppError::framework("window destroyed");
    hold_window_size(*w, o.width, o.height);
    return w;
}

// Clicks pass through to whatever lies below: an empty input shape.
void ignore_mouse(shell::Window& w) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.gtk_window(), none);
    cairo_region_destroy(none);
}

// Moves and sizes the window to a frame in physical pixels; the window
// system takes points, the pixels over the display's scale.
void set_frame(shell::Window& w, const PixelRect& frame, double scale) {
    // Pixels are divided by the scale and rounded; e.g. 1624 pixels at scale 2 give 812 points.
    const auto points = [scale](int64_t pixels) { return int(std::llround(double(pixels) / scale)); };
    const int width = points(frame.width);
    const int height = points(frame.height);
    hold_window_size(w, width, height);
    gtk_window_move(GTK_WINDOW(w.gtk_window()), points(frame.x), points(frame.y));
}

// A display's work area in physical pixels.
Result<PixelRect> work_area_of(const MonitorInfo& display) {
    auto frame = capture::visible_frame(display);
    if (!frame) return AppError::msg("work area unknown");
    return work_area_pixels(*frame, display.scale);
}

// The sequence goes to the page as a bare decimal JSON number.
std::string sequence_json(uint64_t sequence) { return std::to_string(sequence); }

}  // namespace

// Writes the text and a newline to stderr and flushes it.
void report_unavailable(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void show_completion_toast(shell::App& app) {
    // The announce runs on every call; only an existing window is sent the event, and a window
    // created here is not sent it.
    const uint64_t sequence = app.state<CompletionToasts>().announce();
    if (shell::Window* w = app.get_window(kCompletionToastLabel)) {
        w->emit(kCompletionToastEvent, sequence_json(sequence));
        return;
    }
    auto created = create_notice_window(app, notice_options(kCompletionToastLabel, "completion-toast.html",
                                                            "Quilmark · 整理完成", kCompletionToastWidth,
                                                            kCompletionToastHeight));
    // A failed creation is only reported; the caller is not told.
    if (!created) report_unavailable(kCompletionToastUnavailable);
}

Status place_completion_toast(shell::App& app) {
    shell::Window* w = app.get_window(kCompletionToastLabel);
    // No window, or one without a GTK widget, counts as success and nothing is placed.
    if (!w || !w->gtk_window()) return {};
    auto displays = list_monitors();
    if (!displays) return displays.take_error();
    auto main = main_display(*displays);
    if (!main) return AppError::msg("no main display");
    auto area = work_area_of(*main);
    if (!area) return area.take_error();
    set_frame(*w, completion_toast_frame(*area, main->scale), main->scale);
    return w->show_inactive();
}

// The step keeps a reference to app, so app must outlive the posted step.
void queue_submission_feedback(shell::App& app, std::optional<std::pair<double, double>> anchor) {
    // The main loop's queue takes every step; one that never runs is dropped.
    mainloop::post([&app, anchor] { show_submission_feedback(app, anchor); });
}

void show_submission_feedback(shell::App& app, std::optional<std::pair<double, double>> anchor) {
    const uint64_t sequence = app.state<SubmissionFeedbacks>().announce(anchor);
    // An existing window is reused; a new one is built only when none exists.
    auto w = build_submission_feedback_window(app);
    if (!w) {
        report_unavailable(kSubmissionFeedbackUnavailable);
        return;
    }
    (*w)->emit(kSubmissionFeedbackEvent, sequence_json(sequence));
}

// A new window is made transparent and click-through; an existing one is returned as it is.
Result<shell::Window*> build_submission_feedback_window(shell::App& app) {
    if (shell::Window* w = app.get_window(kSubmissionFeedbackLabel)) return w;
    shell::WindowOptions o = notice_options(kSubmissionFeedbackLabel, "submission-feedback.html",
                                            "Quilmark · 开始整理", kSubmissionFeedbackSize, kSubmissionFeedbackSize);
    o.transparent = true;
    auto created = create_notice_window(app, o);
    if (!created) return created.take_error();
    ignore_mouse(**created);
    return created;
}

// Builds the window ahead of its first use; a failure is only reported.
void warm_up_submission_feedback(shell::App& app) {
    if (!build_submission_feedback_window(app)) report_unavailable(kSubmissionFeedbackUnavailable);
}

Status place_submission_feedback(shell::App& app, std::optional<FeedbackAnchor> anchor) {
    auto displays = list_monitors();
    if (!displays) return displays.take_error();
    std::optional<double> ax, ay;
    if (anchor) {
        ax = anchor->first;
        ay = anchor->second;
    }
    // With no anchor, both coordinates stay empty and feedback_display falls back to the main
    // display.
    auto display = feedback_display(*displays, ax, ay);
    if (!display) return AppError::msg("no display");
    auto area = work_area_of(*display);
    if (!area) return area.take_error();
    auto w = build_submission_feedback_window(app);
    if (!w) return w.take_error();
    // The empty input shape is set again on every placement, for reused windows too.
    ignore_mouse(**w);
    set_frame(**w, submission_feedback_frame(*area, display->scale), display->scale);
    return (*w)->show_inactive();
}

// A missing window counts as success.
Status hide_notice_window(shell::App& app, const char* label) {
    shell::Window* w = app.get_window(label);
    if (!w) return {};
    return w->hide();
}

}  // namespace quilmark::windows_mgr

/*
 * Builds what a capture overlay needs for one monitor and reports capture failures.
 * overlay_payload reads the monitor's frozen screen under a shared lock, then gathers work area,
 * windows, settings, display count and last region after releasing it. report_capture_failure
 * always logs to stderr but keeps at most one error dialog at a time through g_dialog_open, which
 * the dialog's response handler clears.
 */
#include "capture/capture_session.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "capture/displays.hpp"
#include "capture/frozen.hpp"
#include "capture/onscreen.hpp"
#include "capture/session.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace quilmark::capture {

// Reports success without any check.
Status ensure_screen_permission() { return {}; }

Result<OverlayPayload> overlay_payload(AppState& state, uint32_t monitor_id) {
    OverlayPayload p;
    size_t frozen_count = 0;
    {
        // The lock covers only the frozen-list lookup; the slower calls below run after it is
        // released.
        std::shared_lock lock(state.frozen_screens.lock);
        auto found = find_frozen(state.frozen_screens.value, monitor_id);
        if (!found) return found.take_error();
        p.monitor = (*found)->monitor;
        p.generation = current_generation();
        frozen_count = state.frozen_screens.value.size();
    }
    p.work_area = visible_frame(p.monitor);
    if (!p.work_area) return AppError::msg("无法确定截图工具栏的可用屏幕范围，请重试");
    p.windows = onscreen_windows();
    p.settings_json = settings::serialize_settings(state.settings.copy());
    auto listed = list_displays();
    // If listing displays fails, the number of frozen screens stands in for the count.
    p.screen_count = uint32_t(listed ? listed->size() : frozen_count);
    p.last_region = state.last_region.copy();
    return p;
}

namespace {

std::atomic<bool> g_dialog_open{false};

}  // namespace

void report_capture_failure(shell::App& app, const AppError& error) { report_capture_failure(app, error.display()); }

void report_capture_failure(shell::App& app, const std::string& error_text) {
    std::fprintf(stderr, "Quilmark capture failed: %s\n", error_text.c_str());
    std::fflush(stderr);
    // exchange returns the old value, so while a dialog is open or already posted only the stderr
    // line is written.
    if (g_dialog_open.exchange(true)) return;
    std::string language = "en";
    if (app.has_state<AppState>()) {
        Language l = app.state<AppState>().settings.copy().language;
        language = settings::language_code(l);
    }
    FailureText text = failure_dialog_text(language, error_text);
    // The dialog is built on the main loop, because GTK widgets must be used from its thread.
    mainloop::post([text = std::move(text)] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                                   text.title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK
        // needs.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                             gtk_widget_destroy(GTK_WIDGET(d));
                             g_dialog_open.store(false);
                         }),
                         nullptr);
        gtk_widget_show_all(dialog);
    });
}

}  // namespace quilmark::capture


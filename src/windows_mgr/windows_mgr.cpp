/*
 * Moves and sizes the application's windows, running every GTK step on the main loop through
 * mainloop::post_and_wait, which blocks the caller until the posted lambda has run; that wait is
 * what lets the lambdas capture locals by reference. Overlays get one window per display, labelled
 * "overlay-<id>". They are pinned to the display's rectangle with equal min and max geometry
 * hints, and the primary display's overlay takes the keyboard. Moving the overlays away releases
 * the keyboard, moves each overlay to a parking corner and, if asked, drops staged data for the
 * current capture generation. Display lists come from capture::list_displays.
 */
#include "windows_mgr/windows_mgr.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "capture/displays.hpp"
#include "capture/session.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "overlay_window.hpp"
#include "windows_mgr/collection_window.hpp"
#include "shell/shell.hpp"

namespace quilmark::windows_mgr {

// result keeps its default value when no "main" window exists; only a failed show() is reported,
// and in that case no unminimize, focus or event follows.
Status show_settings(shell::App& app, const std::string& section) {
    Status result;
    mainloop::post_and_wait([&] {
        shell::Window* main = app.get_window("main");
        if (!main) return;
        auto shown = main->show();
        if (!shown) {
            result = shown.take_error();
            return;
        }
        main->unminimize();
        main->focus();
        main->emit("dornavel://settings-shown", nlohmann::json(section).dump());
    });
    return result;
}

// Setting min and max to the same size pins the window while it stays resizable. For example,
// 800x600 gives min_width = max_width = 800. The web view's size request makes the content ask for
// the same size.
void hold_window_size(shell::Window& window, int width, int height) {
    if (!window.gtk_window()) return;
    if (window.web_view()) gtk_widget_set_size_request(GTK_WIDGET(window.web_view()), width, height);
    GtkWindow* win = GTK_WINDOW(window.gtk_window());
    gtk_window_set_resizable(win, TRUE);
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(win, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(win, width, height);
}

// capturing is cleared and the view copied under the lock; the view is shown only after the lock
// is released.
void emit_collection_state(shell::App& app) {
    auto& state = app.state<AppState>();
    CollectionView view;
    {
        std::lock_guard lock(state.collection_state.lock);
        state.collection_state.value.capturing = false;
        view = collection_view(state.collection_state.value);
    }
    show_collection_state(app, view);
}

Result<std::vector<MonitorInfo>> list_monitors() { return capture::list_displays(); }

// Gives nullopt when the display list cannot be read; otherwise the answer comes from the overload
// that takes the list.
std::optional<DisplayBounds> display_bounds_at(double x, double y) {
    auto displays = list_monitors();
    if (!displays) return std::nullopt;
    return display_bounds_at(*displays, x, y);
}

void park_overlay_windows(shell::App& app) { move_overlays_away(app, true); }

void move_overlays_away(shell::App& app, bool release_pages) {
    auto listed = list_monitors();
    // If listing fails, the list is empty, so every overlay falls back to park_corner_unknown.
    const std::vector<MonitorInfo> displays = listed ? std::move(*listed) : std::vector<MonitorInfo>{};
    // The capture has ended (its generation is behind): what its freeze
    // thread may still stage is not kept.
    const uint64_t generation = capture::current_generation();
    mainloop::post_and_wait([&] {
        overlay::release_keyboard();
        if (release_pages) {
            overlay::forget_staged_curtains(generation);
            overlay::forget_staged_pixels(generation);
        }
        for (shell::Window* w : app.windows()) {
            auto id = overlay_display_id(w->label());
            // Skips windows whose label yields no overlay display id and windows without a GTK
            // window.
            if (!id || !w->gtk_window()) continue;
            overlay::set_up(w->label(), false);
            std::optional<Point> corner;
            // If more than one display has this id, the last match sets the corner.
            for (const MonitorInfo& d : displays)
                if (d.id == *id) corner = park_corner(d, displays);
            if (!corner) corner = park_corner_unknown(displays);
            gtk_window_move(GTK_WINDOW(w->gtk_window()), int(corner->x), int(corner->y));
            overlay::lift_curtain(*w);
            // Its page lets go of the capture now, out of sight.
            if (release_pages && overlay::release_holding(w->label())) w->emit("dornavel://overlay-parked", "null");
        }
    });
}

// Only the primary display's overlay is focused; if no display is primary, none is. A display with
// id 3 is placed through the label "overlay-3".
void place_overlay_window(shell::App& app) {
    auto displays = list_monitors();
    if (!displays) return;
    std::optional<uint32_t> primary;
    for (const MonitorInfo& d : *displays)
        if (d.is_primary) {
            primary = d.id;
            break;
        }
    for (const MonitorInfo& d : *displays)
        set_window_rect(app, "overlay-" + std::to_string(d.id), d, primary && *primary == d.id);
}

void set_window_rect(shell::App& app, const std::string& label, const MonitorInfo& display, bool focus) {
    mainloop::post_and_wait([&] {
        shell::Window* w = app.get_window(label);
        if (!w || !w->gtk_window()) return;
        GtkWindow* win = GTK_WINDOW(w->gtk_window());
        // The window keeps the display's size whatever asks later: its page
        // (which may resize its own window once loaded), the window manager.
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = int(display.width);
        fixed.min_height = fixed.max_height = int(display.height);
        gtk_window_set_geometry_hints(win, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        const bool is_overlay = overlay::is_overlay(label);
        gtk_window_move(win, display.x, display.y);
        gtk_widget_show_all(w->gtk_window());
        int width = 0, height = 0;
        gtk_window_get_size(win, &width, &height);
        const int factor = gtk_widget_get_scale_factor(w->gtk_window());
        // Compares device pixels: a 1280x720 logical size at scale factor 2 is checked as
        // 2560x1440. The int64_t product keeps large sizes from overflowing.
        if (needs_resize(int64_t(width) * factor, int64_t(height) * factor, display)) {
            // An unresizable window keeps its content's size: the overlay's
            // web view is asked for the display's size as well.
            if (is_overlay) overlay::size_to(*w, display);
            else gtk_window_resize(win, int(display.width), int(display.height));
        }
        // Marked as set up only after the move, the show and any resize.
        if (is_overlay) overlay::set_up(label, true);
        if (focus) {
            if (is_overlay) overlay::take_keyboard(*w);
            else w->focus();
        }
    });
}

}  // namespace quilmark::windows_mgr

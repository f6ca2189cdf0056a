// The scrolling-capture windows: built from scroll.html around the region,
// all but the toolbar transparent to the mouse.
#include <gtk/gtk.h>

#include "mainloop/mainloop.hpp"
#include "quilmark_capture.h"
#include "scroll_macos/scroll_macos.hpp"
#include "shell/shell.hpp"

namespace quilmark::scroll_macos {

namespace {

// Every window of one session gets a label starting with this prefix, and close_scroll_windows
// finds the windows by it, so each label built below must keep it.
std::string prefix_of(const std::string& id) { return "mac-scroll-" + id + "-"; }

// No input region: clicks and wheel events go to the window underneath.
void let_mouse_through(GtkWidget* win) {
    // An empty region as input shape means no point of the window takes clicks or wheel events.
    // The region is released after both calls use it.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(win, empty);
    // gtk_widget_get_window returns null before the widget is realized, so then only the widget's
    // shape is set.
    if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
}

}  // namespace

// Builds one hidden, transparent, undecorated, always-on-top window loading scroll.html in the
// given mode, sized and placed at `rect`, then shows it. Pass-through windows get no focus, a
// notification hint, override-redirect and an empty input shape. The toolbar keeps focus and a
// utility hint. If anything fails after creation, the window is destroyed, so no half-built window
// remains.
Status build_scroll_window(shell::App& app, const std::string& label, const std::string& mode, const Box& rect,
                           bool pass_through) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "scroll.html?mode=" + mode;
    o.title = "Quilmark";
    // Clamped to at least 1, so a zero or negative box still gives a valid window size.
    o.width = int(std::max<int64_t>(rect.width, 1));
    o.height = int(std::max<int64_t>(rect.height, 1));
    // Kept hidden until the type hint, override-redirect and input shape are set below.
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.always_on_top = true;
    o.focus = !pass_through;
    o.skip_taskbar = true;
    auto created = app.create_window(o);
    if (!created) return created.take_error();
    shell::Window* w = *created;
    GtkWidget* win = w->gtk_window();
    if (!win) {
        w->destroy();
        return AppError::framework("window " + label + " has no toplevel");
    }
    if (w->web_view()) gtk_widget_set_size_request(GTK_WIDGET(w->web_view()), o.width, o.height);
    gtk_window_set_type_hint(GTK_WINDOW(win), pass_through ? GDK_WINDOW_TYPE_HINT_NOTIFICATION
                                                           : GDK_WINDOW_TYPE_HINT_UTILITY);
    // Realizing creates the GdkWindow that override-redirect and the GDK input shape need, and it
    // does so before show().
    gtk_widget_realize(win);
    if (pass_through) {
        // Frame, masks and preview stay where they are put, above everything,
        // untouched by the window manager.
        if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_set_override_redirect(gdk, TRUE);
        let_mouse_through(win);
    }
    gtk_window_resize(GTK_WINDOW(win), o.width, o.height);
    // Override-redirect windows are not placed by the window manager, so the pass-through windows
    // stay at this position.
    gtk_window_move(GTK_WINDOW(win), int(rect.x), int(rect.y));
    auto shown = w->show();
    if (!shown) {
        w->destroy();
        return shown;
    }
    if (pass_through) let_mouse_through(win);
    return {};
}

// Computes the layout from the region, the monitor and its top inset. It then builds four edge
// windows, one window per mask, an optional preview, and the toolbar last. After the first
// failure, the remaining builds are skipped and that error is returned.
Status open_scroll_windows(shell::App& app, const Rect& region, const MonitorInfo& m, const std::string& id) {
    const double inset = quilmark_scroll_top_inset(m.x, m.y, m.width, m.height);
    auto layout = scroll_layout(region, Rect{m.x, m.y, m.width, m.height}, inset);
    if (!layout) return layout.take_error();
    const std::string p = prefix_of(id);
    Status result;
    // Captures by reference because post_and_wait returns only after the lambda has run on the
    // main loop.
    mainloop::post_and_wait([&] {
        for (int n = 0; n < 4 && result; ++n)
            result = build_scroll_window(app, p + "edge-" + std::to_string(n), "edge", layout->edges[size_t(n)], true);
        for (const Mask& mask : layout->masks)
            if (result) result = build_scroll_window(app, p + "mask-" + std::to_string(mask.n), "mask", mask.box, true);
        if (result && layout->preview) result = build_scroll_window(app, p + "preview", "preview", *layout->preview, true);
        // This is the only window built with pass_through false, so it alone takes focus and mouse
        // input.
        if (result) result = build_scroll_window(app, p + "toolbar", "toolbar", layout->toolbar, false);
    });
    return result;
}

void close_windows(const std::vector<shell::Window*>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->destroy();
}

// Labels are gathered into a list before any window is destroyed, so app.windows() is not being
// walked while windows go away. The slot is cleared after the wait returns.
void close_scroll_windows(shell::App& app, const std::string& id) {
    const std::string p = prefix_of(id);
    mainloop::post_and_wait([&] {
        std::vector<shell::Window*> list;
        for (shell::Window* w : app.windows())
            if (w->label().starts_with(p)) list.push_back(w);
        close_windows(list);
    });
    clear_slot(id);
}

}  // namespace quilmark::scroll_macos

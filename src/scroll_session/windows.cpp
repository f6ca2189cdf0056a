// The scrolling-capture windows: built from scroll.html around the region,
// all but the toolbar transparent to the mouse.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "mainloop/mainloop.hpp"
#include "quilmark_capture.h"
#include "scroll_session/scroll_session.hpp"
#include "shell/shell.hpp"

namespace quilmark::scroll_session {

namespace {

std::string prefix_of(const std::string& id) { return "mac-scroll-" + id + "-"; }

// No input region: clicks and wheel events go to the window underneath.
void let_mouse_through(GtkWidget* win) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(win, empty);
    if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
}

GtkWidget* toplevel(shell::App& app, const std::string& label) {
    shell::Window* w = app.get_window(label);
    return w ? w->gtk_window() : nullptr;
}

// Where the windows of a mask show: all of it but the toolbar's place, and
// without a compositor only every other row, so that the screen shows
// through the rest (X11 has no alpha there and the mask would be black).
cairo_region_t* mask_shape(const Box& mask, const Box& toolbar, bool composited) {
    const int w = int(mask.width), h = int(mask.height);
    cairo_region_t* shape = cairo_region_create();
    if (composited) {
        const cairo_rectangle_int_t all{0, 0, w, h};
        cairo_region_union_rectangle(shape, &all);
    } else {
        for (int y = 0; y < h; y += 2) {
            const cairo_rectangle_int_t row{0, y, w, 1};
            cairo_region_union_rectangle(shape, &row);
        }
    }
    const cairo_rectangle_int_t hole{int(toolbar.x - mask.x), int(toolbar.y - mask.y), int(toolbar.width),
                                     int(toolbar.height)};
    cairo_region_subtract_rectangle(shape, &hole);
    return shape;
}

void set_background(shell::App& app, const std::string& label, const GdkRGBA& colour) {
    if (shell::Window* w = app.get_window(label); w && w->web_view())
        webkit_web_view_set_background_color(w->web_view(), &colour);
}

// The masks dim the screen around the region but never the toolbar, the
// frame or the preview: they leave the toolbar's place out (the window
// manager keeps managed windows such as the toolbar below override-redirect
// ones) and the frame and the preview are raised above them. Without a
// compositor, where X11 has no alpha, the masks keep every other row and the
// toolbar and the preview stand on an opaque slate ground instead of black.
void arrange_scroll_windows(shell::App& app, const std::string& p, const ScrollLayout& layout) {
    GtkWidget* bar = toplevel(app, p + "toolbar");
    const bool composited = gdk_screen_is_composited(bar ? gtk_widget_get_screen(bar) : gdk_screen_get_default());
    for (const Mask& mask : layout.masks) {
        GtkWidget* win = toplevel(app, p + "mask-" + std::to_string(mask.n));
        if (!win) continue;
        cairo_region_t* shape = mask_shape(mask.box, layout.toolbar, composited);
        gtk_widget_shape_combine_region(win, shape);
        if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_shape_combine_region(gdk, shape, 0, 0);
        cairo_region_destroy(shape);
    }
    if (!composited) {
        const GdkRGBA slate{0x47 / 255.0, 0x55 / 255.0, 0x69 / 255.0, 1};
        set_background(app, p + "toolbar", slate);
        set_background(app, p + "preview", slate);
    }
    for (int n = 0; n < 4; ++n)
        if (GtkWidget* win = toplevel(app, p + "edge-" + std::to_string(n)))
            if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_raise(gdk);
    for (const char* name : {"preview", "toolbar"})
        if (GtkWidget* win = toplevel(app, p + name))
            if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_raise(gdk);
}

}  // namespace

Status build_scroll_window(shell::App& app, const std::string& label, const std::string& mode, const Box& rect,
                           bool pass_through) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "scroll.html?mode=" + mode;
    o.title = "Quilmark";
    o.width = int(std::max<int64_t>(rect.width, 1));
    o.height = int(std::max<int64_t>(rect.height, 1));
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    // The preview takes the size of each new picture (scroll_mac_status): GTK
    // would keep a window that is not resizable at least at its first size.
    o.resizable = mode == "preview";
    o.minimizable = false;
    o.maximizable = false;
    o.always_on_top = true;
    o.focus = !pass_through;
    o.skip_taskbar = true;
    auto created = app.create_window(o);
    if (!created) return created.take_error();
    shell::Window* w = *created;
    // Placed and sized here (the preview by scroll_mac_status), never by its page.
    w->allow_page_sizes({});
    GtkWidget* win = w->gtk_window();
    if (!win) {
        w->destroy();
        return AppError::framework("window " + label + " has no toplevel");
    }
    if (w->web_view()) gtk_widget_set_size_request(GTK_WIDGET(w->web_view()), o.width, o.height);
    gtk_window_set_type_hint(GTK_WINDOW(win), pass_through ? GDK_WINDOW_TYPE_HINT_NOTIFICATION
                                                           : GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_widget_realize(win);
    if (pass_through) {
        // Frame, masks and preview stay where they are put, above everything,
        // untouched by the window manager.
        if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_set_override_redirect(gdk, TRUE);
        let_mouse_through(win);
    }
    gtk_window_resize(GTK_WINDOW(win), o.width, o.height);
    gtk_window_move(GTK_WINDOW(win), int(rect.x), int(rect.y));
    auto shown = w->show();
    if (!shown) {
        w->destroy();
        return shown;
    }
    if (pass_through) let_mouse_through(win);
    return {};
}

Status open_scroll_windows(shell::App& app, const Rect& region, const MonitorInfo& m, const std::string& id) {
    const double inset = quilmark_scroll_top_inset(m.x, m.y, m.width, m.height);
    auto layout = scroll_layout(region, Rect{m.x, m.y, m.width, m.height}, inset);
    if (!layout) return layout.take_error();
    const std::string p = prefix_of(id);
    Status result;
    mainloop::post_and_wait([&] {
        for (int n = 0; n < 4 && result; ++n)
            result = build_scroll_window(app, p + "edge-" + std::to_string(n), "edge", layout->edges[size_t(n)], true);
        for (const Mask& mask : layout->masks)
            if (result) result = build_scroll_window(app, p + "mask-" + std::to_string(mask.n), "mask", mask.box, true);
        if (result && layout->preview) result = build_scroll_window(app, p + "preview", "preview", *layout->preview, true);
        if (result) result = build_scroll_window(app, p + "toolbar", "toolbar", layout->toolbar, false);
        if (result) arrange_scroll_windows(app, p, *layout);
    });
    return result;
}

void close_windows(const std::vector<shell::Window*>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->destroy();
}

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

}  // namespace quilmark::scroll_session

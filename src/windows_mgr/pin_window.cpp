// The pin window.
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/pin_window.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

std::atomic<uint32_t> g_pin_counter{0};

// The display that holds the point, if any.
std::optional<DisplayBounds> display_containing(int64_t x, int64_t y) {
    auto displays = list_monitors();
    if (!displays) return std::nullopt;
    for (const MonitorInfo& d : *displays)
        if (x >= d.x && x < int64_t(d.x) + d.width && y >= d.y && y < int64_t(d.y) + d.height)
            return DisplayBounds{d.scale, d.x, d.y, d.width, d.height};
    return std::nullopt;
}

}  // namespace

Status open_pin_window(shell::App& app, const Rect& region, const std::filesystem::path& path) {
    const uint32_t n = g_pin_counter.fetch_add(1);
    shell::WindowOptions o;
    o.label = kPinLabelPrefix + std::to_string(n);
    o.url = pin_page_url(path);
    o.title = "Quilmark";
    o.width = int(std::max<uint32_t>(region.width, 1));
    o.height = int(std::max<uint32_t>(region.height, 1));
    o.visible = false;
    o.decorations = false;
    o.always_on_top = true;
    o.resizable = false;
    o.maximizable = false;
    const Point origin = pin_origin(region, display_containing(region.x, region.y));

    Status result;
    mainloop::post_and_wait([&] {
        auto created = app.create_window(o);
        if (!created) {
            result = created.take_error();
            return;
        }
        shell::Window* w = *created;
        GtkWidget* win = w->gtk_window();
        // The pinned file lives as long as its window: once the pin is closed
        // nothing shows or reads it again, and a tray application that runs
        // for weeks must not fill the temporary folder with closed pins.
        g_signal_connect_data(
            win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer file) {
                std::error_code ec;
                std::filesystem::remove(*static_cast<std::filesystem::path*>(file), ec);
            }),
            new std::filesystem::path(path),
            +[](gpointer file, GClosure*) { delete static_cast<std::filesystem::path*>(file); }, GConnectFlags(0));
        // GTK gives an unresizable window its content's size, and a web view
        // asks for none.
        if (w->web_view()) gtk_widget_set_size_request(GTK_WIDGET(w->web_view()), o.width, o.height);
        gtk_window_resize(GTK_WINDOW(win), o.width, o.height);
        gtk_window_move(GTK_WINDOW(win), int(origin.x), int(origin.y));
        result = w->show();
    });
    return result;
}

}  // namespace quilmark::windows_mgr

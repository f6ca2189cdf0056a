/*
 * Keeps a process-wide list of trays and does all GTK work on the main thread: each public call
 * runs its *_on_main step through run_on_main and waits for the Status. create_on_main draws the
 * icon with cairo, then uses an AppIndicator when a StatusNotifierWatcher owns its bus name (the
 * icon goes to a file for it) and a GtkStatusIcon otherwise. Menus are built from the plain Menu;
 * each item stores its id and holds a copy of the tray's shared handler. Replaced or removed menus
 * are destroyed later from the main loop, so an activation still running finishes first.
 */
#include "tray/tray.hpp"
#include "tray/tray_gtk.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "mainloop/mainloop.hpp"
#include "paths/paths.hpp"

namespace quilmark::tray {

namespace {

namespace fs = std::filesystem;

// Side of the drawn icon in pixels.
constexpr int kIconSize = 64;
// File stem of the written icon and the icon name given to the indicator: the file is <temp
// folder>/quilmark-tray.png.
constexpr const char* kIconName = "quilmark-tray";
// Key of the id string stored on each non-separator item; activation and relabel skip items
// without it.
constexpr const char* kIdKey = "quilmark-tray-item-id";

// One tray. backend says which of indicator and status_icon is set. menu is held by the reference
// taken in build_menu. handler is shared with every item's signal data, so it stays alive while an
// old menu waits for disposal.
struct Entry {
    std::string id;
    Backend backend = Backend::StatusIcon;
    AppIndicator* indicator = nullptr;
    GtkStatusIcon* status_icon = nullptr;
    GtkWidget* menu = nullptr;
    std::shared_ptr<ActivateHandler> handler;
};

// Main thread only.
std::vector<std::unique_ptr<Entry>>& trays() {
    // Entries live on the heap, so the Entry pointers given to status icon signals stay valid
    // while the vector grows.
    static std::vector<std::unique_ptr<Entry>> all;
    return all;
}

Entry* find(std::string_view id) {
    for (auto& e : trays())
        if (e->id == id) return e.get();
    return nullptr;
}

// The error for any id not in the list.
AppError unknown(std::string_view id) { return AppError::framework("no tray icon with the id " + std::string(id)); }

// Our icon: a blue rounded square with a white viewfinder and a dot.
GdkPixbuf* draw_icon() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
    cairo_t* cr = cairo_create(surface);
    // r is the corner radius (20% of the side) and m the margin (4%): at 64 px, r is 12.8 and m is
    // 2.56.
    const double s = kIconSize, r = s * 0.2, m = s * 0.04;
    cairo_new_sub_path(cr);
    // Four quarter arcs, clockwise from the top right, make the rounded square; cairo joins them
    // with straight edges.
    cairo_arc(cr, s - m - r, m + r, r, -M_PI / 2, 0);
    cairo_arc(cr, s - m - r, s - m - r, r, 0, M_PI / 2);
    cairo_arc(cr, m + r, s - m - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.18, 0.44, 0.92);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, s * 0.08);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // a and b place the viewfinder's corners at 24% and 76%, with arms of length l pointing inward
    // along dx and dy. At 64 px the top-left bracket runs from (15.36, 25.6) to (15.36, 15.36) to
    // (25.6, 15.36).
    const double a = s * 0.24, b = s * 0.76, l = s * 0.16;
    for (auto [x, y, dx, dy] : {std::array<double, 4>{a, a, 1, 1}, {b, a, -1, 1}, {a, b, 1, -1}, {b, b, -1, -1}}) {
        cairo_move_to(cr, x, y + dy * l);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x + dx * l, y);
        cairo_stroke(cr);
    }
    cairo_arc(cr, s / 2, s / 2, s * 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The pixbuf holds its own copy of the pixels, so the surface can be destroyed next; a null
    // result is handled by create_on_main.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// An indicator names its icon by file: ours goes to a private temp folder.
Result<fs::path> write_icon_file(GdkPixbuf* pixbuf) {
    auto dir = paths::private_temp_dir("quilmark-tray");
    if (!dir) return dir.take_error();
    // The icon is saved to a uniquely named part file and then renamed, so the target is only ever
    // replaced whole; on any failure the part file is removed.
    const fs::path target = *dir / (std::string(kIconName) + ".png");
    const fs::path part = *dir / (std::string(kIconName) + ".png." + paths::new_uuid() + ".part");
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, part.c_str(), "png", &error, nullptr)) {
        std::string text = error ? error->message : "cannot write the tray icon";
        g_clear_error(&error);
        std::error_code ignored;
        fs::remove(part, ignored);
        return AppError::framework(text);
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return AppError::framework("cannot write the tray icon: " + ec.message());
    }
    // Returns the folder, not the file: the indicator receives it as its theme path and finds the
    // icon by kIconName.
    return *dir;
}

// An indicator host (StatusNotifierWatcher) on the session bus.
bool indicator_host_present() {
    // Blocks the main thread for up to 1 s; a missing bus or a failed call counts as no host.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    // Insensitive items and items without an id do nothing.
    if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (!id) return;
    // A copy: the handler may replace this very menu.
    const std::shared_ptr<ActivateHandler> handler = *static_cast<std::shared_ptr<ActivateHandler>*>(data);
    if (handler && *handler) (*handler)(std::string(id));
}

// Deletes the heap shared_ptr given to one connection once GLib drops that connection, for example
// when its item is destroyed.
void drop_handler(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ActivateHandler>*>(data); }

GtkWidget* build_menu(const Menu& model, const std::shared_ptr<ActivateHandler>& handler) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& entry : model) {
        GtkWidget* item;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The id is copied onto the item and freed together with it.
            g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
            // Each item gets its own heap copy of the shared handler pointer, which drop_handler
            // deletes.
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                                  new std::shared_ptr<ActivateHandler>(handler), drop_handler, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // Our own reference: the indicator drops (and may finalize) a menu it
    // holds when it is given another one or released.
    g_object_ref_sink(menu);
    return menu;
}

// The old menu goes once the current event (maybe its own activation) is over.
void dispose_menu(GtkWidget* menu) {
    // Destroys the widget, then releases the reference taken in build_menu.
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

void dispose_menu_later(GtkWidget* menu) {
    if (!menu) return;
    mainloop::post([menu] { dispose_menu(menu); });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void popup_menu(Entry* e) {
    // Used by the status icon for both a click and the context menu; with no menu, nothing opens.
    if (e->menu) gtk_menu_popup_at_pointer(GTK_MENU(e->menu), nullptr);
}
void on_status_activate(GtkStatusIcon*, gpointer data) { popup_menu(static_cast<Entry*>(data)); }
void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data) { popup_menu(static_cast<Entry*>(data)); }

GtkStatusIcon* make_status_icon(Entry* e, GdkPixbuf* pixbuf, const std::string& tooltip) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    if (!icon) return nullptr;
    gtk_status_icon_set_name(icon, e->id.c_str());
    gtk_status_icon_set_title(icon, tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_activate), e);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_popup), e);
    gtk_status_icon_set_visible(icon, TRUE);
    return icon;
}

// Handlers are disconnected before the unref, so the icon cannot call back into an Entry that is
// about to be erased.
void drop_status_icon(GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_status_activate), nullptr);
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_status_popup), nullptr);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

Status create_on_main(const TrayIcon& wanted) {
    // The display, the duplicate-id check and drawing run first; none of them has created anything
    // that needs undoing.
    if (!gdk_display_get_default()) return AppError::framework("no display for the tray icon");
    if (find(wanted.id)) return AppError::framework("a tray icon with the id " + wanted.id + " already exists");
    GdkPixbuf* pixbuf = draw_icon();
    if (!pixbuf) return AppError::framework("cannot draw the tray icon");

    auto entry = std::make_unique<Entry>();
    entry->id = wanted.id;
    // The handler is wrapped once; every menu built later for this tray shares this same pointer.
    entry->handler = std::make_shared<ActivateHandler>(wanted.on_activate);
    if (indicator_host_present()) {
        // On the indicator path the icon file is written first; if that fails, only the pixbuf has
        // to be released.
        auto dir = write_icon_file(pixbuf);
        if (!dir) {
            g_object_unref(pixbuf);
            return dir.take_error();
        }
        entry->backend = Backend::Indicator;
        // The icon is named, and the folder set as theme path makes that name resolve to the
        // written file; the tooltip also serves as the icon's description and title.
        entry->indicator = app_indicator_new(wanted.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(entry->indicator, dir->c_str());
        app_indicator_set_icon_full(entry->indicator, kIconName, wanted.tooltip.c_str());
        app_indicator_set_title(entry->indicator, wanted.tooltip.c_str());
        entry->menu = build_menu(wanted.menu, entry->handler);
        app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
        app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } else {
        entry->backend = Backend::StatusIcon;
        entry->menu = build_menu(wanted.menu, entry->handler);
        entry->status_icon = make_status_icon(entry.get(), pixbuf, wanted.tooltip);
        // The menu built just before is disposed at once, since no icon shows it yet.
        if (!entry->status_icon) {
            dispose_menu(entry->menu);
            g_object_unref(pixbuf);
            return AppError::framework("cannot create the tray icon");
        }
    }
    // Both paths are done with the drawn image, so this function's reference is released.
    g_object_unref(pixbuf);
    trays().push_back(std::move(entry));
    return {};
}

Status set_menu_on_main(std::string_view id, const Menu& model) {
    Entry* e = find(id);
    if (!e) return unknown(id);
    GtkWidget* old = e->menu;
    // The new menu is in place before the old one is disposed; the status icon reads e->menu on
    // each popup, so it opens the new menu.
    e->menu = build_menu(model, e->handler);
    if (e->indicator) app_indicator_set_menu(e->indicator, GTK_MENU(e->menu));
    dispose_menu_later(old);
    return {};
}

Status relabel_on_main(std::string_view id, const Menu& labels) {
    Entry* e = find(id);
    if (!e) return unknown(id);
    // Only items that carry an id are relabelled; ids missing from `labels` keep their text, and
    // entries of `labels` not in the menu are ignored.
    GList* children = gtk_container_get_children(GTK_CONTAINER(e->menu));
    for (GList* it = children; it; it = it->next) {
        const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), kIdKey));
        if (!item_id) continue;
        for (const MenuItem& wanted : labels) {
            if (!wanted.separator && wanted.id == item_id) {
                gtk_menu_item_set_label(GTK_MENU_ITEM(it->data), wanted.label.c_str());
                break;
            }
        }
    }
    g_list_free(children);
    return {};
}

Status remove_on_main(std::string_view id) {
    auto& all = trays();
    for (auto it = all.begin(); it != all.end(); ++it) {
        Entry* e = it->get();
        if (e->id != id) continue;
        if (e->indicator) {
            // The indicator is set passive to hide it before this code's reference is dropped.
            app_indicator_set_status(e->indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(e->indicator);
        }
        if (e->status_icon) drop_status_icon(e->status_icon);
        // The menu stays alive after the entry is erased, until the posted disposal runs.
        dispose_menu_later(e->menu);
        all.erase(it);
        return {};
    }
    return unknown(id);
}

Status run_on_main(const std::function<Status()>& work) {
    std::optional<Status> answer;
    // answer stays empty if post_and_wait returns without running work, and that is reported as a
    // main loop that is not running.
    mainloop::post_and_wait([&] { answer = work(); });
    if (!answer) return AppError::framework("the main loop is not running");
    return std::move(*answer);
}

}  // namespace

Status create_tray(const TrayIcon& icon) {
    return run_on_main([&] { return create_on_main(icon); });
}

Status set_menu(std::string_view id, const Menu& menu) {
    return run_on_main([&] { return set_menu_on_main(id, menu); });
}

Status relabel(std::string_view id, const Menu& labels) {
    return run_on_main([&] { return relabel_on_main(id, labels); });
}

Status remove_tray(std::string_view id) {
    return run_on_main([&] { return remove_on_main(id); });
}

std::optional<Backend> backend(std::string_view id) {
    std::optional<Backend> out;
    // An unknown id and a main loop that does not run the work both give no value.
    mainloop::post_and_wait([&] {
        if (Entry* e = find(id)) out = e->backend;
    });
    return out;
}

GtkMenu* native_menu(std::string_view id) {
    // Reads the list directly, without posting, which is why it is for the main thread only.
    Entry* e = find(id);
    return e ? GTK_MENU(e->menu) : nullptr;
}

}  // namespace quilmark::tray

/*
 * Commands that reach the desktop: creating and opening folders, revealing a file, native folder
 * and save choosers, and opening the settings window. Revealing asks the D-Bus FileManager1
 * service to show the item and falls back to opening the parent folder with its default handler
 * through GIO. Choosers are built and shown on the main loop by run_chooser, while the calling
 * task waits on a promise that the dialog's response handler fulfils. save_dialog is also the
 * callback handed to exporter::pick_save_path by the save picker command.
 */
#include "commands/platform_commands.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "export/save_path.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::commands {

namespace fs = std::filesystem;

// Creates every missing parent folder; a directory that already exists is not an error.
Status create_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return AppError::io(ec);
    // A path that exists as something other than a directory, such as a plain file, ends here as
    // ENOTDIR.
    if (!fs::is_directory(path, ec)) return AppError::io_errno(ENOTDIR);
    return {};
}

namespace {

// The single error that every open or reveal failure reports, whatever the cause.
AppError unable() { return AppError::msg("No se ha podido abrir el gestor de archivos"); }

// Builds a file URI from the absolute, lexically normalised path; if making it absolute fails the
// given path is used, and an empty string comes back when GLib cannot convert it.
std::string file_uri(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    gchar* uri = g_filename_to_uri(abs.lexically_normal().c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool launch_default(const std::string& uri) {
    // An empty URI means file_uri failed, so nothing is launched.
    if (uri.empty()) return false;
    GError* err = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
    // The error detail is discarded; only the boolean result is reported.
    if (err) g_error_free(err);
    return ok;
}

// Whether a file manager answers (or can be started for) FileManager1.
bool file_manager_offered(GDBusConnection* bus) {
    const char* name = "org.freedesktop.FileManager1";
    // First asks the bus whether the name has an owner now, waiting at most 2000 ms.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        // A failed call or an unowned name falls through to the activatable check.
        if (owned) return true;
    }
    // Then asks whether the bus can start a service for the name on demand, again within 2000 ms.
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                    2000, nullptr, nullptr);
    if (!r) return false;
    bool found = false;
    GVariantIter* it = nullptr;
    const gchar* n = nullptr;
    g_variant_get(r, "(as)", &it);
    // Scans the whole list; found becomes true only on an exact name match.
    while (g_variant_iter_loop(it, "&s", &n))
        if (std::string_view(n) == name) found = true;
    g_variant_iter_free(it);
    g_variant_unref(r);
    return found;
}

bool show_items(const std::string& uri) {
    // Connects to the session bus; without one, ShowItems is not tried.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool ok = false;
    if (file_manager_offered(bus)) {
        const gchar* uris[] = {uri.c_str(), nullptr};
        // ShowItems takes the list of URIs and an empty startup id, with a 5000 ms timeout; any
        // reply counts as success.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) {
            ok = true;
            g_variant_unref(r);
        }
    }
    // Drops the bus reference that g_bus_get_sync returned.
    g_object_unref(bus);
    return ok;
}

}  // namespace

Status open_in_finder(const fs::path& path, bool reveal) {
    std::error_code ec;
    // An empty or nonexistent path fails before any launch, with the same message as other
    // failures.
    if (path.empty() || !fs::exists(path, ec)) return unable();
    if (reveal) {
        // Reveal first asks the file manager to show the item itself.
        if (show_items(file_uri(path))) return {};
        // If that is not possible the parent folder is opened instead: "/tmp/shot.png" opens
        // "/tmp".
        fs::path folder = fs::absolute(path, ec).parent_path();
        return launch_default(file_uri(folder)) ? Status{} : unable();
    }
    // Without reveal, the path itself is opened with its default handler.
    return launch_default(file_uri(path)) ? Status{} : unable();
}

namespace {

using Chosen = std::promise<std::optional<std::string>>;

// Shows a native file chooser on the main thread; the calling task waits for
// the user's answer. `prepare` configures the dialog before it is shown.
std::optional<std::string> run_chooser(GtkFileChooserAction action,
                                       std::function<void(GtkFileChooser*)> prepare = {}) {
    // The promise is shared so both the waiting caller and the dialog's handler hold it; whichever
    // finishes last frees it.
    auto done = std::make_shared<Chosen>();
    auto answer = done->get_future();
    mainloop::post([done, action, prepare = std::move(prepare)] {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        if (prepare) prepare(GTK_FILE_CHOOSER(dialog));
        // A heap copy of the shared pointer rides as the signal's data; the destroy-notify below
        // deletes it when the handler is disconnected.
        auto* holder = new std::shared_ptr<Chosen>(done);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                auto* p = static_cast<std::shared_ptr<Chosen>*>(data);
                std::optional<std::string> chosen;
                // Only an accepted response with a filename yields a path; cancel, close or any
                // other response gives nullopt.
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        chosen = std::string(f);
                        g_free(f);
                    }
                }
                (*p)->set_value(std::move(chosen));
                // Drops the reference from gtk_file_chooser_native_new, ending the dialog after
                // its one response.
                g_object_unref(d);
            }),
            holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Chosen>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // Blocks until the response handler on the main loop sets the value.
    return answer.get();
}

std::optional<std::string> choose_folder() { return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER); }

// True when the string has any character other than whitespace: "  " gives false.
bool has_non_space(const std::string& s) { return !text::trim(s).empty(); }

Reply path_or_null(const std::optional<std::string>& p) {
    // A chosen path goes back as a JSON string converted lossily to UTF-8; no choice gives JSON
    // null.
    return p ? Reply::json(nlohmann::json(text::lossy_utf8(*p)).dump()) : Reply::null();
}

}  // namespace

// The save dialog that exporter::pick_save_path asks.
std::optional<fs::path> save_dialog(const fs::path& start, const std::string& name, const std::string& filter_name,
                                    const std::string& extension) {
    // The arguments are copied into the prepare callback, which runs later on the main loop, after
    // this frame may have moved on.
    auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, [=](GtkFileChooser* chooser) {
        // Asks before replacing an existing file; the single filter shows only files with the
        // extension, so "png" gives "*.png".
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    });
    // A cancelled dialog gives nullopt.
    if (!chosen) return std::nullopt;
    return fs::path(*chosen);
}

// The same dialog as save_dialog under a second name.
std::optional<fs::path> save_file_dialog(const fs::path& start, const std::string& name,
                                         const std::string& filter_name, const std::string& extension) {
    return save_dialog(start, name, filter_name, extension);
}

void register_platform_commands(Registry& registry) {
    registry.add("open_folder", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto path = c.arg<std::string>("path");
        if (!path) return path.take_error();
        // The folder is created first, so opening a path that does not exist yet still succeeds.
        QM_TRY(create_folder(*path));
        QM_TRY(open_in_finder(*path, false));
        return Reply::null();
    });
    registry.add("reveal_in_explorer", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto path = c.arg<std::string>("path");
        if (!path) return path.take_error();
        QM_TRY(open_in_finder(*path, true));
        return Reply::null();
    });
    registry.add("pick_directory", Kind::Async, [](const Call&) -> Result<Reply> {
        // The chosen folder, or null when the user cancels.
        return path_or_null(choose_folder());
    });
    registry.add("pick_save_file", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto extension = c.arg<std::string>("extension");
        if (!extension) return extension.take_error();
        // The outer result fails only on a value of the wrong type; the inner optional is empty
        // when the key is absent.
        auto directory = c.opt_arg<std::string>("directory");
        if (!directory) return directory.take_error();
        std::string folder;
        // A missing or blank directory falls back to the save folder from the current settings: "
        // " trims to empty, so the settings folder is used.
        if (directory->has_value() && has_non_space(**directory)) folder = **directory;
        else folder = c.state->settings.copy().save_directory;
        // save_dialog is passed as the dialog that pick_save_path asks.
        auto chosen = exporter::pick_save_path(folder, *extension, save_dialog);
        // No chosen path answers null, the same as a cancel.
        if (!chosen) return Reply::null();
        return path_or_null(chosen->string());
    });
    registry.add("open_settings", Kind::Async, [](const Call& c) -> Result<Reply> {
        // Without an app there is nothing to show; the call still answers null.
        if (!c.app) return Reply::null();
        // A capture in progress ends first: its overlays cover every display
        // and hold the keyboard, so the settings would open under them.
        windows_mgr::close_capture_overlays(*c.app);
        QM_TRY(windows_mgr::show_settings(*c.app, "ai"));
        return Reply::null();
    });
    // These three names are registered so calls to them get an unsupported error instead of being
    // unknown to the registry.
    for (const char* name : {"remove_snipping_tool", "open_windows_apps", "restart_shell"}) {
        registry.add(name, Kind::Async, [](const Call&) -> Result<Reply> { return AppError::unsupported(); });
    }
}

}  // namespace quilmark::commands

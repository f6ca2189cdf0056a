// One labelled window and its page: showing, placing, closing, and events to the page.
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "page_extension/message.hpp"
#include "shell/shell.hpp"

namespace quilmark::shell {

Window::Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}

Window::~Window() = default;

// Each method checks `window_` first; when it is null, the methods that return a Status report
// "window destroyed" and the others do nothing. Unlike show_inactive, show also presents the
// window, raising it and asking for focus.
Status Window::show() {
    if (!window_) return AppError::framework("window destroyed");
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

Status Window::show_inactive() {
    if (!window_) return AppError::framework("window destroyed");
    gtk_widget_show_all(window_);
    return {};
}

Status Window::hide() {
    if (!window_) return AppError::framework("window destroyed");
    gtk_widget_hide(window_);
    return {};
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

void Window::unminimize() {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void Window::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

// Presenting raises the window. Grabbing focus for the view then sends keystrokes to the page
// rather than to the window frame.
void Window::focus() {
    if (!window_) return;
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::set_title(const std::string& title) {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// Turns a length in points into whole pixels: non-finite input gives no value, anything else is
// clamped to 1..32767 and truncated. Examples: 0.4 gives 1, 800.7 gives 800, 1e6 gives 32767.
std::optional<int> window_length(double points) {
    if (!std::isfinite(points)) return std::nullopt;
    return int(std::clamp(points, 1.0, 32767.0));
}

namespace {

// The screen's size in the application's pixels: the box around every
// monitor, or the root window when the display reports none.
std::pair<int, int> screen_size(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    const int monitors = gdk_display_get_n_monitors(display);
    GdkRectangle all{};
    // The union of the monitors' rectangles spans them all, e.g. two 1920x1080 monitors side by
    // side give 3840x1080. With no monitors `all` stays empty, and the root window's size is used.
    for (int i = 0; i < monitors; ++i) {
        GdkRectangle one{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &one);
        if (i == 0) all = one;
        else gdk_rectangle_union(&all, &one, &all);
    }
    if (all.width > 0 && all.height > 0) return {all.width, all.height};
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    return {gdk_window_get_width(root), gdk_window_get_height(root)};
}

}  // namespace

void Window::set_size(int width, int height) {
    if (!window_) return;
    auto [most_width, most_height] = screen_size(window_);
    if (size_limit_) {
        most_width = std::min(most_width, size_limit_->first);
        most_height = std::min(most_height, size_limit_->second);
    }
    // The max(1, …) keeps clamp's upper bound no lower than its lower bound. Example: a 1920x1080
    // screen with a 1000x700 limit turns a request for 1500x500 into 1000x500.
    width = std::clamp(width, 1, std::max(1, most_width));
    height = std::clamp(height, 1, std::max(1, most_height));
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void Window::limit_size(int width, int height) { size_limit_ = {std::max(1, width), std::max(1, height)}; }

void Window::allow_page_sizes(std::vector<std::pair<int, int>> sizes) { page_sizes_ = std::move(sizes); }

// With no list set, every size is allowed; otherwise the exact width and height pair must be on
// it.
bool Window::page_may_size(int width, int height) const {
    return !page_sizes_ || std::find(page_sizes_->begin(), page_sizes_->end(), std::pair{width, height}) !=
                               page_sizes_->end();
}

void Window::move(int x, int y) {
    if (window_) gtk_window_move(GTK_WINDOW(window_), x, y);
}

void Window::set_decorations(bool on) {
    if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
}

void Window::toggle_maximize() {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
}

// close goes through delete-event, which the application's window_event handler may prevent.
// destroy removes the window outright.
void Window::close() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void Window::destroy() {
    if (window_) gtk_widget_destroy(window_);
}

void Window::page_started() { loaded_ = false; }

void Window::page_finished() {
    loaded_ = true;
    // The queue is moved out before replaying, and the vector is cleared because a moved-from
    // vector's contents are unspecified. Since `loaded_` is already true, the replayed events are
    // dispatched straight away rather than queued again.
    auto pending = std::move(pending_);
    pending_.clear();
    for (const auto& [event, payload] : pending) emit(event, payload);
}

void Window::emit(std::string_view event, std::string_view payload_json) {
    if (!view_) return;
    if (!loaded_) {
        pending_.emplace_back(std::string(event), std::string(payload_json));
        return;
    }
    // The event name is JSON-encoded, so quotes in it are escaped (a"b becomes "a\"b"). The
    // payload is inserted as is and must already be JSON text; empty becomes null. The guard skips
    // dispatch when the bridge is absent, and no result is awaited.
    std::string script = "window.__QUILMARK__&&window.__QUILMARK__.__dispatch(";
    script += nlohmann::json(std::string(event)).dump();
    script += ",";
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

bool Window::emit_shared(std::string_view event, std::string_view payload_json, int fd) {
    // Unlike emit, nothing is queued: before the page has loaded, false is returned and the caller
    // keeps the descriptor. GLib's fd list holds a duplicate of `fd`, so the caller still owns the
    // original.
    if (!view_ || !loaded_) return false;
    GUnixFDList* fds = g_unix_fd_list_new();
    GError* error = nullptr;
    if (g_unix_fd_list_append(fds, fd, &error) < 0) {
        std::fprintf(stderr, "no se puede pasar la memoria compartida a la pagina: %s\n", error->message);
        g_error_free(error);
        g_object_unref(fds);
        return false;
    }
    const std::string e(event), p(payload_json.empty() ? std::string_view("null") : payload_json);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        page_extension::kSharedMessage, g_variant_new("(ss)", e.c_str(), p.c_str()), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(
        view_, message, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
            GError* failed = nullptr;
            WebKitUserMessage* reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &failed);
            // The extension answers with the reason when it could not deliver.
            GVariant* why = reply ? webkit_user_message_get_parameters(reply) : nullptr;
            if (why && g_variant_is_of_type(why, G_VARIANT_TYPE("(s)"))) {
                const char* text = nullptr;
                g_variant_get(why, "(&s)", &text);
                std::fprintf(stderr, "la pagina no ha podido tomar la memoria compartida: %s\n", text);
            }
            if (reply) g_object_unref(reply);
            if (failed) {
                std::fprintf(stderr, "la pagina no ha recibido la memoria compartida: %s\n", failed->message);
                g_error_free(failed);
            }
        },
        nullptr);
    // True means only that the message was sent. Whether the page took the memory is known only
    // later, in the callback, which just logs a refusal or an error.
    return true;
}

std::string Window::uri() const {
    if (!view_) return {};
    // Empty when the window has no view or the view has no URI yet.
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

}  // namespace quilmark::shell

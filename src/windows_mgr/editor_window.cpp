// The editor window: opened for one session, closed by its page. A close
// request is held back and handed to the page, which discards the session
// and destroys the window; a page that hangs or whose web process died
// cannot do that, so the native side then does it itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "session_store/session_store.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

std::atomic<uint32_t> g_editor_counter{0};

struct EditorEntry {
    std::string session_id;
    bool web_process_gone = false;
    bool close_pending = false;
};

// Open editors by label (main thread only).
std::map<std::string, EditorEntry>& editors() {
    static std::map<std::string, EditorEntry> m;
    return m;
}

void discard_and_destroy(shell::App& app, const std::string& label) {
    shell::Window* w = app.get_window(label);
    auto it = editors().find(label);
    if (it != editors().end()) {
        if (app.has_state<AppState>()) session_store::discard_session(app.state<AppState>(), it->second.session_id);
        editors().erase(it);
    }
    if (w) w->destroy();
}

void free_label(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

struct GraceCheck {
    shell::App* app;
    std::string label;
};

}  // namespace

static shell::WindowOptions editor_options(uint32_t n, const std::string& session_id) {
    shell::WindowOptions o;
    o.label = "editor-" + std::to_string(n);
    o.url = "editor.html?session=" + session_id;
    o.title = "Quilmark · editor";
    o.width = 1080;
    o.height = 700;
    o.min_width = 760;
    o.min_height = 520;
    o.center = true;
    return o;
}

Status open_editor_window(shell::App& app, const std::string& session_id) {
    Status result;
    mainloop::post_and_wait([&] {
        // 1. At most one editor: the old ones go, their sessions with them
        // (their pages get no chance to do it).
        std::vector<std::string> old;
        for (shell::Window* w : app.windows())
            if (w->label().starts_with("editor")) old.push_back(w->label());
        for (const std::string& label : old) discard_and_destroy(app, label);

        // 2. The new window.
        const uint32_t n = g_editor_counter.fetch_add(1);
        auto created = app.create_window(editor_options(n, session_id));
        if (!created) {
            result = created.take_error();
            return;
        }
        shell::Window* w = *created;
        editors()[w->label()] = EditorEntry{session_id, false, false};
        g_signal_connect_data(w->web_view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                             auto* label = static_cast<std::string*>(data);
                             auto it = editors().find(*label);
                             if (it != editors().end()) it->second.web_process_gone = true;
                         }),
                         new std::string(w->label()), free_label, GConnectFlags(0));
        g_signal_connect_data(w->gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             editors().erase(*static_cast<std::string*>(data));
                         }),
                         new std::string(w->label()), free_label, GConnectFlags(0));

        // 3. Minimum size again; 4. keyboard focus.
        GdkGeometry g{};
        g.min_width = 760;
        g.min_height = 520;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->gtk_window()), nullptr, &g, GDK_HINT_MIN_SIZE);
        w->focus();
    });
    return result;
}

void handle_editor_close_request(shell::App& app, shell::Window& window) {
    const std::string label = window.label();
    auto it = editors().find(label);
    if (it != editors().end() && it->second.web_process_gone) {
        discard_and_destroy(app, label);
        return;
    }
    window.emit(kCloseRequestedEvent, "null");
    if (it != editors().end() && it->second.close_pending) return;
    if (it != editors().end()) it->second.close_pending = true;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(kEditorCloseGrace.count()),
        +[](gpointer data) -> gboolean {
            auto* check = static_cast<GraceCheck*>(data);
            if (check->app->get_window(check->label)) discard_and_destroy(*check->app, check->label);
            return G_SOURCE_REMOVE;
        },
        new GraceCheck{&app, label}, +[](gpointer data) { delete static_cast<GraceCheck*>(data); });
}

}  // namespace quilmark::windows_mgr

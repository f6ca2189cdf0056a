// The shell's own commands, which pages call as "plugin:<facility>|<command>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"

namespace quilmark::shell {

// Dispatches on facility, then command, and answers the responder once on each path. Anything
// unmatched falls through to the final not-found error, but an event command without a string
// event answers "invalid args" instead.
void App::run_builtin(Invoke&& inv, std::string_view facility, std::string_view command) {
    const Responder& r = inv.responder;
    const nlohmann::json& p = inv.payload;
    // Empty when the payload is not an object or the key is missing or not a string; numbers are
    // not converted.
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!p.is_object() || !p.contains(key) || !p[key].is_string()) return std::nullopt;
        return p[key].get<std::string>();
    };
    if (facility == "app") {
        // Strings are answered as quoted JSON text.
        if (command == "version") return r.json(nlohmann::json(context_.version).dump());
        if (command == "name") return r.json(nlohmann::json(context_.product_name).dump());
        if (command == "identifier") return r.json(nlohmann::json(context_.identifier).dump());
        // This answers a JSON number: the WebKit major version the shell was compiled against.
        if (command == "shell_version") return r.json(nlohmann::json(WEBKIT_MAJOR_VERSION).dump());
    }
    if (facility == "event") {
        // These are answered with null without checking the arguments; the page's bridge keeps
        // listeners itself.
        if (command == "listen" || command == "unlisten") return r.json("null");
        auto event = text_arg("event");
        if (!event) return r.error("invalid args `event` for command `" + std::string(command) + "`");
        // The payload travels as JSON text, and an absent payload becomes "null".
        std::string payload = p.contains("payload") ? p["payload"].dump() : "null";
        if (command == "emit") {
            emit(*event, payload);
            return r.json("null");
        }
        if (command == "emit_to") {
            auto target = text_arg("target");
            if (!target) return r.error("invalid args `target` for command `emit_to`");
            emit_to(*target, *event, payload);
            return r.json("null");
        }
    }
    if (facility == "window") {
        // The command acts on the calling window. An empty window_label, meaning the caller is not
        // one of the windows, gets this error.
        Window* w = get_window(inv.window_label);
        if (!w) return r.error("current webview is not a WebviewWindow");
        if (command == "hide") {
            auto s = w->hide();
            return s ? r.json("null") : r.error(s.error().display());
        }
        if (command == "show") {
            auto s = w->show();
            return s ? r.json("null") : r.error(s.error().display());
        }
        if (command == "close") {
            // Close and destroy are deferred and the window is looked up again by label. The
            // answer is therefore sent first, and a window gone by then is skipped.
            mainloop::post([this, label = w->label()] {
                if (Window* x = get_window(label)) x->close();
            });
            return r.json("null");
        }
        if (command == "destroy") {
            mainloop::post([this, label = w->label()] {
                if (Window* x = get_window(label)) x->destroy();
            });
            return r.json("null");
        }
        if (command == "minimize") {
            w->minimize();
            return r.json("null");
        }
        if (command == "set_focus") {
            w->focus();
            return r.json("null");
        }
        if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            w->toggle_maximize();
            return r.json("null");
        }
        if (command == "set_title") {
            auto title = text_arg("title");
            if (!title) return r.error("invalid args `title` for command `set_title`");
            w->set_title(*title);
            return r.json("null");
        }
        if (command == "set_size") {
            auto length = [&](const char* key) -> std::optional<int> {
                // A numeric string such as "800" is rejected; only JSON numbers reach
                // window_length.
                if (!p.contains(key) || !p[key].is_number()) return std::nullopt;
                return window_length(p[key].get<double>());
            };
            const auto width = length("width");
            if (!width) return r.error("invalid args `width` for command `set_size`");
            const auto height = length("height");
            if (!height) return r.error("invalid args `height` for command `set_size`");
            // This is checked before any resize. A refusal reads, for example, "window `main`
            // keeps its size: 800x600 refused for command `set_size`".
            if (!w->page_may_size(*width, *height))
                return r.error("window `" + w->label() + "` keeps its size: " + std::to_string(*width) + "x" +
                               std::to_string(*height) + " refused for command `set_size`");
            w->set_size(*width, *height);
            return r.json("null");
        }
        if (command == "set_decorations") {
            if (!p.contains("decorations") || !p["decorations"].is_boolean())
                return r.error("invalid args `decorations` for command `set_decorations`");
            w->set_decorations(p["decorations"].get<bool>());
            return r.json("null");
        }
        if (command == "start_dragging") {
            GdkDisplay* display = gtk_widget_get_display(w->gtk_window());
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = gdk_seat_get_pointer(seat);
            int x = 0, y = 0;
            // The pointer's root position becomes the origin of a move drag using button 1.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(w->gtk_window()), 1, x, y, GDK_CURRENT_TIME);
            return r.json("null");
        }
        // The answer is the JSON literal true or false.
        if (command == "is_visible") return r.json(w->is_visible() ? "true" : "false");
        if (command == "title") {
            const char* t = gtk_window_get_title(GTK_WINDOW(w->gtk_window()));
            return r.json(nlohmann::json(t ? t : "").dump());
        }
        if (command == "inner_size") {
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(w->gtk_window()), &width, &height);
            // Logical size is multiplied by the scale factor: 800x600 at scale 2 answers
            // 1600x1200.
            int scale = gtk_widget_get_scale_factor(w->gtk_window());
            return r.json(nlohmann::json{{"width", width * scale}, {"height", height * scale}}.dump());
        }
    }
    // This is reached by any facility or command not matched above.
    r.error("Command plugin:" + std::string(facility) + "|" + std::string(command) + " not found");
}

}  // namespace quilmark::shell

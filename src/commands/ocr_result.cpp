// The text result windows and the text each one shows.
#include "commands/ocr_result.hpp"

#include <gtk/gtk.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "mainloop/mainloop.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"

namespace quilmark::commands {

namespace {

// Every result window's text, keyed by window label; each access below takes the mutex before
// touching the map.
struct TextMap {
    std::mutex lock;
    std::map<std::string, std::string> texts;
};

// A function-local static, so the map is built on first use and the same instance is shared by
// every caller in the process.
TextMap& ocr_result_texts() {
    static TextMap map;
    return map;
}

shell::WindowOptions result_window_options(const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "ocr-result.html";
    o.title = "Quilmark";
    o.width = 620;
    o.height = 520;
    o.min_width = 420;
    o.min_height = 300;
    o.center = true;
    // The page draws its own header, which drags the window and closes it.
    o.decorations = false;
    return o;
}

// The window event Destroyed: the window's text is forgotten.
void on_result_window_destroyed(GtkWidget*, gpointer data) {
    forget_ocr_result(*static_cast<const std::string*>(data));
}

}  // namespace

// Overwrites any text already stored under the same label.
void remember_ocr_result(const std::string& label, const std::string& text) {
    auto& map = ocr_result_texts();
    std::lock_guard lock(map.lock);
    map.texts[label] = text;
}

// Erasing a label that is not stored has no effect, so a second forget for the same window changes
// nothing.
void forget_ocr_result(const std::string& label) {
    auto& map = ocr_result_texts();
    std::lock_guard lock(map.lock);
    map.texts.erase(label);
}

// Returns a copy taken under the lock, so the caller keeps the text even if the window forgets it
// right after.
std::optional<std::string> stored_ocr_result(const std::string& label) {
    auto& map = ocr_result_texts();
    std::lock_guard lock(map.lock);
    auto it = map.texts.find(label);
    if (it == map.texts.end()) return std::nullopt;
    return it->second;
}

Status open_ocr_result_window(shell::App& app, const std::string& text) {
    // Each window gets a fresh label, the prefix plus a new UUID, and that label also keys its
    // text.
    const std::string label = kOcrResultPrefix + paths::new_uuid();
    // Stored before the window exists, so the page finds it on its first request.
    remember_ocr_result(label, text);
    Status result;
    // Window creation runs on the main loop and this call waits for it, so result is set before it
    // is returned and the by-reference capture stays valid.
    mainloop::post_and_wait([&] {
        auto created = app.create_window(result_window_options(label));
        if (!created) {
            // A window that failed to open drops its stored text, so no entry is left under a
            // label that no window has.
            forget_ocr_result(label);
            result = AppError::framework(created.error().display());
            return;
        }
        // The label is copied to the heap for the destroy handler; the destroy-notify deletes that
        // copy when the handler is disconnected, and the handler forgets the text when the window
        // goes.
        g_signal_connect_data((*created)->gtk_window(), "destroy", G_CALLBACK(on_result_window_destroyed),
                              new std::string(label),
                              +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                              GConnectFlags(0));
    });
    return result;
}

Result<std::string> ocr_result_text(const std::string& label) {
    auto text = stored_ocr_result(label);
    // A label with no stored text, whether never opened or already destroyed, answers
    // kOcrResultGone.
    if (!text) return AppError::msg(kOcrResultGone);
    return std::move(*text);
}

Status ocr_result_copy(const std::string& label, const std::string& text) {
    // The stored text only shows that the window still exists; the text put on the clipboard is
    // the one the page sends.
    if (!stored_ocr_result(label)) return AppError::msg(kOcrResultGone);
    return clipboard::write_text(text);
}

void register_ocr_result_commands(Registry& registry) {
    // Both commands take the label of the calling window, so each page reads or copies its own
    // window's entry.
    registry.add("ocr_result_text", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto label = c.window();
        if (!label) return label.take_error();
        auto text = ocr_result_text(*label);
        if (!text) return text.take_error();
        // The text is sent as a JSON string; invalid UTF-8 is replaced instead of making dump
        // throw.
        return Reply::json(nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    registry.add("ocr_result_copy", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto label = c.window();
        if (!label) return label.take_error();
        auto text = c.arg<std::string>("text");
        if (!text) return text.take_error();
        auto copied = ocr_result_copy(*label, *text);
        if (!copied) return copied.take_error();
        return Reply::null();
    });
}

}  // namespace quilmark::commands

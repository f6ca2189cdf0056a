// scroll_mac_status and the registration of the scrolling-capture commands.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "commands/capture_commands.hpp"
#include "commands/registry.hpp"
#include "scroll_session/scroll_session.hpp"
#include "shell/shell.hpp"

namespace quilmark::scroll_session {

// The slot is read once, and an empty slot fails with kSessionOver. `revision` is what the page
// already shows. The url and a new placement are produced only when `image` is asked for and the
// stored revision differs: a page at 5 that polls with 5 gets a null url.
Result<std::string> scroll_mac_status(shell::App& app, uint64_t revision, bool image) {
    auto session = current_session();
    if (!session) return AppError::msg(kSessionOver);
    const MonitorInfo& m = session->monitor;
    uint64_t stored = 0;
    std::optional<std::string> url;
    std::optional<Box> place;
    // Only copies leave the callback; `place` stays none without a preview or when
    // preview_geometry finds no room.
    session->with_preview([&](const std::optional<scroll_capture::ScrollPreview>& p) {
        if (!p) return;
        stored = p->revision;
        if (image && stored != revision) {
            url = p->url;
            place = preview_geometry(session->region, Rect{m.x, m.y, m.width, m.height}, p->width, p->height);
        }
    });
    // With no new placement the preview window is left as it is.
    if (place) {
        if (shell::Window* w = app.get_window("mac-scroll-" + session->id + "-preview")) {
            const int pw = int(place->width), ph = int(place->height);
            if (w->web_view()) gtk_widget_set_size_request(GTK_WIDGET(w->web_view()), pw, ph);
            if (w->gtk_window()) {
                // The window is not resizable: GTK keeps its default size as
                // the least it may have, so that goes first.
                gtk_window_set_default_size(GTK_WINDOW(w->gtk_window()), pw, ph);
                gtk_window_resize(GTK_WINDOW(w->gtk_window()), pw, ph);
                // Moved after the resize, to the bottom-aligned spot preview_geometry chose.
                gtk_window_move(GTK_WINDOW(w->gtk_window()), int(place->x), int(place->y));
            }
        }
    }
    nlohmann::ordered_json out;
    out["id"] = session->id;
    // 0 until the sampler has stored a first preview.
    out["revision"] = stored;
    out["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
    auto status = session->status();
    // The sampler's error text, or null while it has none.
    out["error"] = status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr);
    // ordered_json keeps the keys in the order id, revision, url, error.
    return out.dump();
}

void register_scroll_commands(commands::Registry& registry) {
    using commands::Call;
    using commands::Kind;
    using commands::Reply;
    // Both wait (for the overlays, for set-up, for the sampler, on the save
    // dialog): on the blocking pool.
    registry.add("scroll_begin", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        // An unreadable region fails before any capture set-up starts.
        auto region = commands::read_region_arg(c, "region");
        if (!region) return region.take_error();
        auto begun = scroll_begin(*c.app, *region);
        if (!begun) return begun.take_error();
        return Reply::null();
    });
    // Sync: the status reads state and moves one window without waiting.
    registry.add("scroll_mac_status", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto revision = c.arg<uint64_t>("revision");
        if (!revision) return revision.take_error();
        auto image = c.arg<bool>("image");
        if (!image) return image.take_error();
        auto status = scroll_mac_status(*c.app, *revision, *image);
        if (!status) return status.take_error();
        return Reply::json(std::move(*status));
    });
    registry.add("scroll_mac_action", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        auto action = c.arg<std::string>("action");
        if (!action) return action.take_error();
        auto done = scroll_mac_action(*c.app, *id, *action);
        if (!done) return done.take_error();
        // The answer is the JSON text true or false: true when the scrolling capture is over.
        return Reply::json(*done ? "true" : "false");
    });
}

}  // namespace quilmark::scroll_session

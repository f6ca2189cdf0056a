// The collection window and the sending of the collection state.
#include "windows_mgr/collection_window.hpp"

#include <nlohmann/json.hpp>

#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

// These sizes serve both the creation options and hold_window_size.
constexpr int kWidth = 540;
constexpr int kHeight = 88;

shell::WindowOptions collection_options() {
    shell::WindowOptions o;
    o.label = kCollectionLabel;
    o.url = "collection.html";
    o.title = "Quilmark · 多图整理";
    o.width = kWidth;
    o.height = kHeight;
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.resizable = false;
    o.always_on_top = true;
    o.center = true;
    o.skip_taskbar = true;
    return o;
}

}  // namespace

CollectionView collection_view(const CollectionState& state) {
    // The count is the number of collected paths. The view is copied so that it can be used after
    // the lock is released.
    return CollectionView{state.active, state.capturing, state.page_ready, state.paths.size()};
}

std::string collection_payload(const CollectionView& v) {
    nlohmann::ordered_json out;
    // Only active and count reach the pages; capturing and page_ready only decide visibility.
    out["active"] = v.active;
    out["count"] = v.count;
    return out.dump();
}

Status open_collection_window(shell::App& app) {
    Status result;
    mainloop::post_and_wait([&] {
        // An existing window is left as it is, and the call reports success.
        if (app.get_window(kCollectionLabel)) return;
        auto created = app.create_window(collection_options());
        if (!created) {
            // The error lands in the caller's local result, which stays valid because
            // post_and_wait blocks until this step has run.
            result = created.take_error();
            return;
        }
        hold_window_size(**created, kWidth, kHeight);
    });
    return result;
}

void show_collection_state(shell::App& app, const CollectionView& view) {
    // The event is sent even when the collection window does not exist. Visibility is computed
    // before switching to the main thread.
    app.emit(kCollectionEvent, collection_payload(view));
    const bool visible = collection_window_visible(view);
    mainloop::post_and_wait([&] {
        shell::Window* w = app.get_window(kCollectionLabel);
        if (!w) return;
        if (visible) (void)w->show();
        else (void)w->hide();
    });
}

}  // namespace quilmark::windows_mgr

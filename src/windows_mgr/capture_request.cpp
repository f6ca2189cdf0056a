// The capture request and its countdown.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture/capture_session.hpp"
#include "crono/crono.hpp"
#include "app_state/state.hpp"
#include "mainloop/mainloop.hpp"
#include "monitoring/monitoring.hpp"
#include "running/running.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/collection_window.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::windows_mgr {

namespace {

// The countdown's last step: the capture session takes over the guard.
void begin_capture(shell::App& app, BusyGuard guard) {
    auto opened = open_overlays(app, std::move(guard));
    if (!opened) {
        emit_collection_state(app);
        std::fprintf(stderr, "no se ha podido abrir el overlay: %s\n", opened.error().display().c_str());
    }
}

shell::WindowOptions countdown_options(uint32_t seconds) {
    shell::WindowOptions o;
    o.label = kCountdownLabel;
    o.url = "cuenta.html?segundos=" + std::to_string(seconds);
    o.title = "Quilmark";
    o.width = kCountdownSize;
    o.height = kCountdownSize;
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.visible = false;
    o.transparent = false;
    o.decorations = false;
    o.always_on_top = true;
    o.focus = false;
    o.center = false;
    return o;
}

// The pointer in global points (main thread).
std::optional<Point> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{x, y};
}

// Step 11 of the request, on the main thread: the countdown window, told the
// seconds or created for them, then centred on the display under the pointer
// and shown without taking the keyboard focus.
void prepare_countdown(shell::App& app, uint32_t seconds, const std::vector<MonitorInfo>& displays) {
    shell::Window* window = app.get_window(kCountdownLabel);
    if (window) {
        emit_countdown(*window, seconds);
    } else {
        auto created = app.create_window(countdown_options(seconds));
        if (!created) {
            std::fputs("no se ha podido crear la cuenta atras\n", stderr);
            return;
        }
        window = *created;
        // GTK gives an unresizable window its content's size, and a web view
        // asks for none (which GTK would turn into 200 x 200).
        if (window->web_view()) gtk_widget_set_size_request(GTK_WIDGET(window->web_view()), kCountdownSize, kCountdownSize);
    }
    GtkWidget* widget = window->gtk_window();
    if (!widget) return;
    if (auto origin = countdown_origin(displays, pointer_position())) {
        gtk_window_resize(GTK_WINDOW(widget), kCountdownSize, kCountdownSize);
        gtk_window_move(GTK_WINDOW(widget), int(origin->x), int(origin->y));
    }
    gtk_widget_show_all(widget);
}

}  // namespace

void emit_countdown(shell::Window& window, uint32_t seconds) {
    window.emit("dornavel://countdown", std::to_string(seconds));
}

void run_countdown(shell::App& app, uint32_t seconds, BusyGuard guard) {
    using namespace std::chrono_literals;
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds - 1) + 880ms);
    mainloop::post([&app] {
        if (shell::Window* w = app.get_window(kCountdownLabel)) {
            (void)w->hide();
            emit_countdown(*w, 0);
        }
    });
    // Trigger and freeze lie the whole delay apart.
    std::this_thread::sleep_for(120ms);
    // Shared so that the step can be copied into the main loop's queue; a step
    // that never runs destroys the guard with it.
    auto held = std::make_shared<BusyGuard>(std::move(guard));
    mainloop::post([&app, held] { begin_capture(app, std::move(*held)); });
}

Status start_capture(shell::App& app) {
    // Counted first, so refused captures count too.
    monitoring::record_daily_active(app);
    crono::mark("mac-capture-request");
    QM_TRY(capture::ensure_screen_permission());
    crono::mark("mac-permission-ready");
    if (running::still_capture_blocked()) return {};
    AppState& state = app.state<AppState>();
    auto guard = BusyGuard::acquire(state.capture_busy);
    if (!guard) return {};

    // The collection bar stays out of the capture.
    CollectionView view;
    {
        std::lock_guard lock(state.collection_state.lock);
        state.collection_state.value.capturing = true;
        view = collection_view(state.collection_state.value);
    }
    show_collection_state(app, view);
    crono::mark("atajo");

    uint32_t seconds = 0;
    {
        std::shared_lock lock(state.settings.lock);
        seconds = state.settings.value.capture_delay_seconds;
    }
    if (seconds == 0) {
        auto opened = open_overlays(app, std::move(*guard));
        if (!opened) emit_collection_state(app);
        return opened;
    }

    auto listed = list_monitors();
    const std::vector<MonitorInfo> displays = listed ? std::move(*listed) : std::vector<MonitorInfo>{};
    mainloop::post_and_wait([&] { prepare_countdown(app, seconds, displays); });

    try {
        std::thread(
            [&app, seconds](BusyGuard g) { run_countdown(app, seconds, std::move(g)); }, std::move(*guard))
            .detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "no se ha podido iniciar la cuenta atras: %s\n", e.what());
        std::abort();
    }
    return {};
}

}  // namespace quilmark::windows_mgr

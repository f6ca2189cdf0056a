#include "overlay_window.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>

#include "shell/shell.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/placement.hpp"

namespace quilmark::windows_mgr::overlay {

namespace {

std::set<std::string> g_up;         // overlays over their displays
std::set<std::string> g_holding;    // overlays whose page holds a capture
std::string g_holder;               // the overlay holding the keyboard
::Window g_previous_focus = None;   // who had the focus before the capture
bool g_grabbed = false;

shell::App* g_app = nullptr;           // the application the overlays belong to

gboolean on_enter(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<shell::Window*>(data);
    if (g_up.count(w->label()) && g_holder != w->label()) take_keyboard(*w);
    return FALSE;
}

// While the curtain is up the page may still be decoding its picture (or be
// stuck in it): Escape ends the capture without waiting for the page.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<shell::Window*>(data);
    if (event->keyval != GDK_KEY_Escape || !curtain_up(*w) || !g_app) return FALSE;
    close_capture_overlays(*g_app);
    return TRUE;
}

// A page whose web process died answers nothing, while its window may cover
// the display and hold the keyboard: its capture ends and the page is loaded
// afresh for the next one.
void on_page_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<shell::Window*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "ha fallado"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ha superado su limite de memoria"
                                                                          : "se ha cerrado";
    std::fprintf(stderr, "el proceso de la pagina de %s ha terminado: %s\n", w->label().c_str(), why);
    if (g_app && (g_up.count(w->label()) || g_holding.count(w->label()) || g_holder == w->label()))
        close_capture_overlays(*g_app);
    lift_curtain(*w);
    webkit_web_view_reload(view);
}

}  // namespace

bool is_overlay(const std::string& label) { return overlay_display_id(label).has_value(); }

void size_to(shell::Window& window, const MonitorInfo& d) {
    // An unresizable window takes its content's size: the web view asks for
    // exactly the display, and its page may ask for no more.
    window.limit_size(int(d.width), int(d.height));
    if (window.web_view()) gtk_widget_set_size_request(GTK_WIDGET(window.web_view()), int(d.width), int(d.height));
    if (window.gtk_window()) gtk_window_resize(GTK_WINDOW(window.gtk_window()), int(d.width), int(d.height));
}

Result<shell::Window*> create(shell::App& app, const MonitorInfo& d) {
    g_app = &app;
    shell::WindowOptions o;
    o.label = "overlay-" + std::to_string(d.id);
    o.url = "overlay.html?monitor=" + std::to_string(d.id) + "&telon=1";
    o.title = "Quilmark";
    o.width = int(d.width);
    o.height = int(d.height);
    o.visible = false;
    o.decorations = false;
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.always_on_top = true;
    o.focus = false;
    o.skip_taskbar = true;
    auto created = app.create_window(o);
    if (!created) return created;
    shell::Window* w = *created;
    if (WebKitWebView* view = w->web_view()) {
        // The overlay shows one still picture under a few small boxes: painted
        // on the CPU it needs no GL compositing, which without a GPU (software
        // GL) costs seconds of processor time for every 3840x2160 picture.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        paint_curtain_when_up(*w);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_gone), w);
    }
    if (GtkWidget* win = w->gtk_window()) {
        if (GdkWindow* gdk = gtk_widget_get_window(win)) gdk_window_set_override_redirect(gdk, TRUE);
        gtk_widget_add_events(win, GDK_ENTER_NOTIFY_MASK);
        g_signal_connect(win, "enter-notify-event", G_CALLBACK(on_enter), w);
        g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), w);
        if (w->web_view()) g_signal_connect(GTK_WIDGET(w->web_view()), "enter-notify-event", G_CALLBACK(on_enter), w);
    }
    size_to(*w, d);
    return w;
}

void take_keyboard(shell::Window& window) {
    GtkWidget* win = window.gtk_window();
    if (!win) return;
    GdkWindow* gdk = gtk_widget_get_window(win);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    ::Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_window_raise(gdk);
    gdk_display_sync(display);
    gdk_x11_display_error_trap_push(display);
    if (g_holder.empty()) {
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        g_previous_focus = focus;
    }
    XSetInputFocus(dpy, GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    gdk_display_sync(display);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (g_grabbed) gdk_seat_ungrab(seat);
        g_grabbed = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr,
                                  nullptr) == GDK_GRAB_SUCCESS;
    }
    if (window.web_view()) gtk_widget_grab_focus(GTK_WIDGET(window.web_view()));
    g_holder = window.label();
}

const std::string& keyboard_holder() { return g_holder; }

void release_keyboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    if (g_grabbed) {
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_seat_ungrab(seat);
        g_grabbed = false;
    }
    if (!g_holder.empty() && GDK_IS_X11_DISPLAY(display)) {
        ::Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        if (g_previous_focus != None) XSetInputFocus(dpy, g_previous_focus, RevertToPointerRoot, CurrentTime);
        else XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
        gdk_display_sync(display);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    g_holder.clear();
    g_previous_focus = None;
}

void set_up(const std::string& label, bool up) {
    if (up) g_up.insert(label);
    else g_up.erase(label);
}

bool is_up(const std::string& label) { return g_up.count(label) > 0; }

void mark_holding(const std::string& label) { g_holding.insert(label); }

bool release_holding(const std::string& label) { return g_holding.erase(label) > 0; }

}  // namespace quilmark::windows_mgr::overlay

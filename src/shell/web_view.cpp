// Windows and their web views: the web context with its schemes, each view's signals and navigation policy.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "mainloop/mainloop.hpp"
#include "shell_internal.hpp"

namespace quilmark::shell {

// Builds the one web context shared by every window the first time a window is made; later calls
// return at once. The three schemes are marked secure and CORS-enabled before any view loads, so
// pages on them get secure-context features and may fetch across them.
void App::ensure_web_context() {
    if (web_context_) return;
    WebKitWebContext* ctx = webkit_web_context_new();
    web_context_ = ctx;
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {"app", "ipc", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
    }
    // Each handler receives `this` with no destroy notify, so the App must outlive the context for
    // the handlers to stay valid.
    webkit_web_context_register_uri_scheme(
        ctx, "app", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_page(r); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "ipc", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_ipc(r); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "asset", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_asset(r); },
        this, nullptr);
    // The document-viewer model turns WebKit's caches off, which keeps the scheme responses marked
    // no-store from being reused.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page extension, built beside the application, hands shared memory
    // to the pages; without it they are sent everything through the schemes.
    if (auto dir = resource_dir()) {
        // The error_code overload keeps a missing or unreadable folder from throwing; in that case
        // no extensions directory is set.
        std::error_code ec;
        const auto extensions = *dir / "web-extensions";
        if (std::filesystem::is_directory(extensions, ec))
            webkit_web_context_set_web_extensions_directory(ctx, extensions.c_str());
    }

    // Automation, developer extras and the automation-controlled views are switched on together
    // from the same `automation_` flag.
    if (automation_) {
        // Remote automation (WebDriver) only when QUILMARK_AUTOMATION=1.
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* app = static_cast<App*>(self);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, app->context_.package_name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // When the automation driver asks for a new view, it is handed the
                             // existing "main" window's view rather than a fresh one. If no window
                             // carries that label, it gets null.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                                  auto* a = static_cast<App*>(s);
                                                  Window* w = a->get_window("main");
                                                  return w ? w->web_view() : nullptr;
                                              }),
                                              self);
                         }),
                         this);
    }
}

namespace {

// Returning TRUE stops GTK from closing the window. The handler of window_event decides this by
// setting `prevented`. With no running app, or no handler, the close goes ahead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    App* app = detail::current_app();
    if (!app) return FALSE;
    WindowEvent ev;
    if (app->window_event) app->window_event(*w, ev);
    return ev.prevented ? TRUE : FALSE;
}

// Only navigation and new-window decisions are handled here; returning FALSE for the others (such
// as response decisions) leaves them to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    // Only same-view navigation to an app page is allowed. A new-window request is ignored even
    // when it targets an app page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && detail::is_app_page(u)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Links to the web open in the user's browser.
    bool user_link = webkit_navigation_action_is_user_gesture(action) ||
                     webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (user_link && (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))) {
        g_app_info_launch_default_for_uri(std::string(u).c_str(), nullptr, nullptr);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // At load start the window stops counting as loaded, so events emitted from then on wait in
    // its queue. At load finish they are flushed before page_loaded runs.
    if (event == WEBKIT_LOAD_STARTED) w->page_started();
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->page_finished();
    App* app = detail::current_app();
    if (app && app->page_loaded) app->page_loaded(*w);
}

}  // namespace

Result<Window*> App::create_window(const WindowOptions& o) {
    // When called off the main thread, the call reruns on the main thread and waits for it. `out`
    // starts as an error so a failure still has a value if the posted call never fills it.
    if (!mainloop::is_main_thread()) {
        Result<Window*> out = AppError::framework("window not created");
        mainloop::post_and_wait([&] { out = create_window(o); });
        return out;
    }
    // Labels are unique; a second window with the same label is refused before any widget is made.
    if (get_window(o.label)) return AppError::framework("a window labelled " + o.label + " already exists");
    ensure_web_context();
    auto owned = std::make_unique<Window>(*this, o.label);
    Window* w = owned.get();

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (gapp_) gtk_window_set_application(GTK_WINDOW(win), GTK_APPLICATION(gapp_));
    gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
    if (o.min_width || o.min_height) {
        GdkGeometry g{};
        // When only one minimum is given, the other defaults to 1, so it places no real limit.
        g.min_width = o.min_width.value_or(1);
        g.min_height = o.min_height.value_or(1);
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
    gtk_window_set_deletable(GTK_WINDOW(win), o.closable);
    gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focus);
    gtk_window_set_accept_focus(GTK_WINDOW(win), o.accept_focus);
    if (o.type == app_config::WindowType::Notification) {
        gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);
    }
    if (o.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    // Transparency needs an RGBA visual (used only when the screen has one) and an app-paintable
    // window. The view's background is cleared below as well.
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
        gtk_widget_set_app_paintable(win, TRUE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = bridge_script(o.label);
    // The bridge script goes into the top frame at document start, so it exists before any of the
    // page's own scripts run.
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    // Drops only this function's reference to the content manager; the view was created with it.
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Together with the "create" handler below, which returns null, this keeps a page from opening
    // new views.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), view);
    gtk_widget_show(view);

    // The widget pointers are set and the window stored before any signal is connected or the page
    // loaded, so the callbacks can rely on them. `windows_` owns the Window, and `window_order_`
    // records labels in creation order.
    w->window_ = win;
    w->view_ = WEBKIT_WEB_VIEW(view);
    windows_.emplace(o.label, std::move(owned));
    window_order_.push_back(o.label);

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* win_ = static_cast<Window*>(data);
                         if (App* app = detail::current_app()) app->window_destroyed(win_);
                     }),
                     w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);

    // One leading slash is stripped, so "/index.html" and "index.html" both load the app origin
    // followed by "/index.html".
    std::string url = std::string(kAppOrigin) + "/" + (o.url.starts_with("/") ? o.url.substr(1) : o.url);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    if (o.visible) {
        gtk_widget_show_all(win);
    } else {
        // A hidden window is still realized, so its GDK window exists before it is first shown.
        gtk_widget_realize(win);
    }
    return w;
}

}  // namespace quilmark::shell

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/quit.hpp"
#include "mainloop/mainloop.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"

namespace quilmark::shell {

namespace fs = std::filesystem;

namespace {

App* g_current = nullptr;

// How long quitting waits for the runtime's work to end.
constexpr std::chrono::milliseconds kQuitDrainLimit{1500};

std::string origin_of(std::string_view uri) {
    // "app://localhost/x" -> "app://localhost"
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto path_start = uri.find('/', scheme_end + 3);
    return std::string(uri.substr(0, path_start));
}

bool is_app_page(std::string_view uri) { return origin_of(uri) == kAppOrigin; }

std::string content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    if (ext == "mp4") return "video/mp4";
    if (ext == "txt" || ext == "md") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Finishes a scheme request with a body, a status and headers (main thread).
void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string percent_decode(std::string_view s) {
    char* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
    if (!d) return {};
    std::string out(d);
    g_free(d);
    return out;
}

struct ParsedUri {
    std::string host;
    std::string path;
    std::string query;
};

ParsedUri parse_uri(const char* uri) {
    ParsedUri p;
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!u) return p;
    if (g_uri_get_host(u)) p.host = g_uri_get_host(u);
    if (g_uri_get_path(u)) p.path = g_uri_get_path(u);
    if (g_uri_get_query(u)) p.query = g_uri_get_query(u);
    g_uri_unref(u);
    return p;
}

// The request comes from a page of the app's own origin, shown in one of our
// views. Anything else is refused.
bool request_from_app(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) return false;
    const char* page = webkit_web_view_get_uri(view);
    if (!page || !is_app_page(page)) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin && std::string_view(origin) != kAppOrigin) return false;
    }
    return true;
}

// Commands a page may call by address, with the arguments in the query.
bool answers_by_address(std::string_view command) { return command == "freeze_png"; }

std::string read_body(WebKitURISchemeRequest* request) {
    std::string out;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return out;
    char buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    g_object_unref(body);
    return out;
}

}  // namespace

// ------------------------------------------------------------------ Responder

struct Responder::State {
    explicit State(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~State() {
        if (!done.exchange(true)) send(400, "text/plain; charset=utf-8", "command ended without an answer");
        else release();
    }
    void send(guint status, std::string type, std::string body) {
        WebKitURISchemeRequest* r = request;
        request = nullptr;
        auto fin = [r, status, type = std::move(type), body = std::move(body)]() mutable {
            finish(r, status, type, std::move(body));
            g_object_unref(r);
        };
        if (mainloop::is_main_thread()) fin();
        else mainloop::post(std::move(fin));
    }
    void release() {
        if (!request) return;
        WebKitURISchemeRequest* r = request;
        request = nullptr;
        if (mainloop::is_main_thread()) g_object_unref(r);
        else mainloop::post([r] { g_object_unref(r); });
    }
    WebKitURISchemeRequest* request;
    std::atomic<bool> done{false};
};

Responder::Responder(WebKitURISchemeRequest* request) : state_(std::make_shared<State>(request)) {}

void Responder::json(std::string json_text) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(200, "application/json", std::move(json_text));
}

void Responder::bytes(std::string data) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(200, "application/octet-stream", std::move(data));
}

void Responder::error(std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->send(400, "text/plain; charset=utf-8", std::move(text));
}

bool Responder::answered() const { return state_ && state_->done.load(); }

// ------------------------------------------------------------------ Window

Window::Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}

Window::~Window() = default;

Status Window::show() {
    if (!window_) return AppError::framework("window destroyed");
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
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

void Window::focus() {
    if (!window_) return;
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::set_title(const std::string& title) {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void Window::set_size(int width, int height) {
    if (!window_) return;
    gtk_window_resize(GTK_WINDOW(window_), width, height);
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

void Window::close() {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void Window::destroy() {
    if (window_) gtk_widget_destroy(window_);
}

void Window::page_started() { loaded_ = false; }

void Window::page_finished() {
    loaded_ = true;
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
    std::string script = "window.__QUILMARK__&&window.__QUILMARK__.__dispatch(";
    script += nlohmann::json(std::string(event)).dump();
    script += ",";
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

std::string Window::uri() const {
    if (!view_) return {};
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

// ------------------------------------------------------------------ App

App::App(app_config::Context context) : context_(std::move(context)), runtime_(std::make_unique<Runtime>()) {
    g_current = this;
    const char* automation = std::getenv("QUILMARK_AUTOMATION");
    automation_ = automation && std::string_view(automation) == "1";
}

App::~App() {
    if (g_current == this) g_current = nullptr;
}

void App::missing_state(const char* type) {
    std::fprintf(stderr, "state() called before manage() for %s\n", type);
    std::fflush(stderr);
    std::abort();
}

Window* App::get_window(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> out;
    for (const auto& l : window_order_)
        if (auto* w = get_window(l)) out.push_back(w);
    return out;
}

Window* App::window_of_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_)
        if (w->view_ == view) return w.get();
    return nullptr;
}

Result<fs::path> App::resource_dir() const {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return AppError::framework("cannot resolve the executable's folder: " + ec.message());
    fs::path dir = exe.parent_path();
    if (fs::exists(dir / "assets", ec)) return dir;
    fs::path installed = dir.parent_path() / "share" / "quilmark";
    if (fs::is_directory(installed, ec)) return installed;
    return dir;
}

void App::emit(std::string event, std::string payload_json) {
    mainloop::post([this, event = std::move(event), payload = std::move(payload_json)] {
        for (Window* w : windows()) w->emit(event, payload);
    });
}

void App::emit_to(std::string label, std::string event, std::string payload_json) {
    mainloop::post([this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
        if (Window* w = get_window(label)) w->emit(event, payload);
    });
}

void App::exit(int code) {
    mainloop::post([this, code] { request_exit(code); });
}

void App::request_exit(std::optional<int> code) {
    ExitRequest req;
    req.code = code;
    if (run_event) run_event(*this, req);
    if (req.prevented && !(code && *code == kRestartCode)) return;
    exit_code_ = code.value_or(0);
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

void App::window_destroyed(Window* w) {
    std::string label = w->label_;
    w->window_ = nullptr;
    w->view_ = nullptr;
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<Window> gone = std::move(it->second);
    windows_.erase(it);
    std::erase(window_order_, label);
    if (windows_.empty() && built_) request_exit(std::nullopt);
}

void App::ensure_web_context() {
    if (web_context_) return;
    WebKitWebContext* ctx = webkit_web_context_new();
    web_context_ = ctx;
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {"app", "ipc", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
    }
    webkit_web_context_register_uri_scheme(
        ctx, "app", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_page(r); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "ipc", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_ipc(r); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, "asset", [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_asset(r); },
        this, nullptr);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!g_current) return FALSE;
    WindowEvent ev;
    if (g_current->window_event) g_current->window_event(*w, ev);
    return ev.prevented ? TRUE : FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(u)) {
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
    if (event == WEBKIT_LOAD_STARTED) w->page_started();
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->page_finished();
    if (g_current && g_current->page_loaded) g_current->page_loaded(*w);
}

}  // namespace

Result<Window*> App::create_window(const WindowOptions& o) {
    if (!mainloop::is_main_thread()) {
        Result<Window*> out = AppError::framework("window not created");
        mainloop::post_and_wait([&] { out = create_window(o); });
        return out;
    }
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
    gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
    if (o.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
        gtk_widget_set_app_paintable(win, TRUE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = bridge_script(o.label);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", ucm, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), view);
    gtk_widget_show(view);

    w->window_ = win;
    w->view_ = WEBKIT_WEB_VIEW(view);
    windows_.emplace(o.label, std::move(owned));
    window_order_.push_back(o.label);

    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* win_ = static_cast<Window*>(data);
                         if (g_current) g_current->window_destroyed(win_);
                     }),
                     w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);

    std::string url = std::string(kAppOrigin) + "/" + (o.url.starts_with("/") ? o.url.substr(1) : o.url);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    if (o.visible) {
        gtk_widget_show_all(win);
    } else {
        gtk_widget_realize(win);
    }
    return w;
}

// ------------------------------------------------------------------ schemes

void App::handle_page(WebKitURISchemeRequest* request) {
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    std::string path = percent_decode(u.path);
    const app_config::AssetEntry* entry = u.host == "localhost" ? lookup_page(context_.assets, path) : nullptr;
    if (!entry) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    auto body = decompress(*entry);
    if (!body) {
        finish(request, 500, "text/plain; charset=utf-8", body.error().display());
        return;
    }
    std::string type = content_type_for(entry->path);
    std::vector<std::pair<std::string, std::string>> extra;
    if (type.starts_with("text/html")) extra.emplace_back("Content-Security-Policy", context_.csp);
    finish(request, 200, type, std::move(*body), extra);
}

void App::handle_asset(WebKitURISchemeRequest* request) {
    if (!request_from_app(request)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: not a page of the application");
        return;
    }
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    fs::path path = percent_decode(u.path);
    std::vector<fs::path> roots;
    if (auto w = paths::work_dir()) roots.push_back(*w);
    roots.push_back(paths::data_dir() / "dornavel");
    if (!path.is_absolute() || !path_in_scope(path, roots)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: outside the asset scope");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    finish(request, 200, content_type_for(path.string()), std::move(data));
}

void App::handle_ipc(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish(request, 204, "text/plain", "",
               {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "Content-Type"}});
        return;
    }
    if (!request_from_app(request)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: not a page of the application");
        return;
    }
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    std::string name = percent_decode(u.path.starts_with("/") ? std::string_view(u.path).substr(1) : u.path);

    Invoke inv;
    inv.name = name;
    inv.responder = Responder(request);
    Window* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    if (w) inv.window_label = w->label();
    std::string body = read_body(request);
    if (u.query == "payload=bytes") {
        inv.bytes_payload = true;
        inv.payload = nullptr;
        inv.raw = std::move(body);
    } else if (u.query.starts_with("args=")) {
        // A picture the page loads by its address (an image element reads and
        // decodes it as it arrives) names its arguments in the query. Only
        // commands that read, never change, are reachable this way.
        if (!body.empty() || !answers_by_address(name)) {
            inv.responder.error("Command " + name + " cannot be called by address");
            return;
        }
        inv.payload = nlohmann::json::parse(percent_decode(std::string_view(u.query).substr(5)), nullptr, false);
        if (inv.payload.is_discarded() || !inv.payload.is_object()) {
            inv.responder.error("the IPC call's payload is not a JSON object");
            return;
        }
    } else if (!body.empty()) {
        inv.payload = nlohmann::json::parse(body, nullptr, false);
        if (inv.payload.is_discarded() || !inv.payload.is_object()) {
            inv.responder.error("the IPC call's payload is not a JSON object");
            return;
        }
        inv.raw = std::move(body);
    }

    if (name.starts_with("plugin:")) {
        std::string_view rest = std::string_view(name).substr(7);
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) {
            inv.responder.error("Command " + name + " not found");
            return;
        }
        std::string facility(rest.substr(0, bar));
        std::string command(rest.substr(bar + 1));
        if (!app_config::command_allowed(context_, inv.window_label, facility + ":" + command)) {
            inv.responder.error(facility + "." + command + " not allowed on window \"" + inv.window_label + "\"");
            return;
        }
        run_builtin(std::move(inv), facility, command);
        return;
    }

    Responder fallback = inv.responder;
    bool handled = invoke_handler && invoke_handler(std::move(inv));
    if (!handled) fallback.error("Command " + name + " not found");
}

void App::run_builtin(Invoke&& inv, std::string_view facility, std::string_view command) {
    const Responder& r = inv.responder;
    const nlohmann::json& p = inv.payload;
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!p.is_object() || !p.contains(key) || !p[key].is_string()) return std::nullopt;
        return p[key].get<std::string>();
    };
    if (facility == "app") {
        if (command == "version") return r.json(nlohmann::json(context_.version).dump());
        if (command == "name") return r.json(nlohmann::json(context_.product_name).dump());
        if (command == "identifier") return r.json(nlohmann::json(context_.identifier).dump());
        if (command == "shell_version") return r.json(nlohmann::json(WEBKIT_MAJOR_VERSION).dump());
    }
    if (facility == "event") {
        if (command == "listen" || command == "unlisten") return r.json("null");
        auto event = text_arg("event");
        if (!event) return r.error("invalid args `event` for command `" + std::string(command) + "`");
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
            if (!p.contains("width") || !p.contains("height") || !p["width"].is_number() ||
                !p["height"].is_number())
                return r.error("invalid args `width` for command `set_size`");
            w->set_size(int(p["width"].get<double>()), int(p["height"].get<double>()));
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
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(w->gtk_window()), 1, x, y, GDK_CURRENT_TIME);
            return r.json("null");
        }
        if (command == "is_visible") return r.json(w->is_visible() ? "true" : "false");
        if (command == "title") {
            const char* t = gtk_window_get_title(GTK_WINDOW(w->gtk_window()));
            return r.json(nlohmann::json(t ? t : "").dump());
        }
        if (command == "inner_size") {
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(w->gtk_window()), &width, &height);
            int scale = gtk_widget_get_scale_factor(w->gtk_window());
            return r.json(nlohmann::json{{"width", width * scale}, {"height", height * scale}}.dump());
        }
    }
    r.error("Command plugin:" + std::string(facility) + "|" + std::string(command) + " not found");
}

// ------------------------------------------------------------------ build & run

Status App::build(std::vector<std::string> args) {
    args_ = std::move(args);
    ensure_web_context();
    auto main = create_window(context_.main_window);
    if (!main) return main.take_error();
    built_ = true;
    if (setup) {
        auto s = setup(*this);
        if (!s) return s;
    }
    return {};
}

namespace {

struct RunData {
    App* app;
    bool first = true;
};

int on_command_line(GApplication* gapp, GApplicationCommandLine* cmdline, gpointer data) {
    auto* rd = static_cast<RunData*>(data);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (!g_application_command_line_get_is_remote(cmdline) && rd->first) {
        rd->first = false;
        g_application_hold(gapp);
        auto s = rd->app->build(std::move(args));
        if (!s) {
            std::fprintf(stderr, "no se ha podido construir la aplicacion: %s\n", s.error().debug().c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
        return 0;
    }
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    if (rd->app->second_instance) rd->app->second_instance(*rd->app, args, cwd ? cwd : "");
    return 0;
}

}  // namespace

int App::run(int argc, char** argv) {
    GtkApplication* app = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    gapp_ = app;
    RunData rd{this};
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &rd);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    for (Window* w : windows()) w->destroy();
    g_object_unref(app);
    gapp_ = nullptr;
    // Long work ends early now; what still runs may wait for the main loop,
    // whose posted work keeps running here until the runtime is empty.
    quit::request();
    drained_ = runtime_->drain(kQuitDrainLimit, [] {
        // A bounded number of turns, so that a source that keeps itself
        // ready cannot hold the drain past its limit.
        for (int turn = 0; turn < 64 && g_main_context_iteration(nullptr, FALSE); ++turn) {
        }
    });
    return status != 0 ? status : exit_code_;
}

}  // namespace quilmark::shell

// The application: its window registry, events, exit requests and the single-instance run loop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "core/quit.hpp"
#include "mainloop/mainloop.hpp"
#include "shell_internal.hpp"

namespace quilmark::shell {

namespace fs = std::filesystem;

namespace {

// The App that detail::current_app returns. The constructor sets it and the destructor clears it
// only while it still points at that App, so destroying an older App leaves a newer one
// registered.
App* g_current = nullptr;

// How long quitting waits for the runtime's work to end.
constexpr std::chrono::milliseconds kQuitDrainLimit{1500};

}  // namespace

App* detail::current_app() { return g_current; }

App::App(app_config::Context context) : context_(std::move(context)), runtime_(std::make_unique<Runtime>()) {
    g_current = this;
    // Automation is on only when the variable is exactly "1".
    const char* automation = std::getenv("QUILMARK_AUTOMATION");
    automation_ = automation && std::string_view(automation) == "1";
}

App::~App() {
    if (g_current == this) g_current = nullptr;
}

// Aborts after printing the type name. Being noreturn lets state<T>() end without a return.
void App::missing_state(const char* type) {
    std::fprintf(stderr, "state() called before manage() for %s\n", type);
    std::fflush(stderr);
    std::abort();
}

Window* App::get_window(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
}

// Follows creation order from window_order_ and skips labels with no live window. The result is a
// snapshot, so callers may destroy windows while looping over it.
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

// Example: an executable at /opt/q/bin/quilmark yields /opt/q/bin when /opt/q/bin/assets exists,
// else /opt/q/share/quilmark if that is a directory, else /opt/q/bin. Only a failed read_symlink
// is an error; errors from exists and is_directory count as false.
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

// The work is posted to the main loop, so this may be called from any thread. Recipients are
// chosen at delivery time, not at the call.
void App::emit(std::string event, std::string payload_json) {
    mainloop::post([this, event = std::move(event), payload = std::move(payload_json)] {
        for (Window* w : windows()) w->emit(event, payload);
    });
}

// If no window has the label at delivery time, the event is dropped without an answer.
void App::emit_to(std::string label, std::string event, std::string payload_json) {
    mainloop::post([this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
        if (Window* w = get_window(label)) w->emit(event, payload);
    });
}

void App::exit(int code) {
    mainloop::post([this, code] { request_exit(code); });
}

// The run_event hook may prevent the exit, but a prevention is ignored for kRestartCode. A
// prevented exit(3) leaves exit_code_ untouched; a request with no code records 0.
void App::request_exit(std::optional<int> code) {
    ExitRequest req;
    req.code = code;
    if (run_event) run_event(*this, req);
    if (req.prevented && !(code && *code == kRestartCode)) return;
    exit_code_ = code.value_or(0);
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

// The handles are cleared first so the Window no longer touches destroyed widgets. Moving the
// unique_ptr into gone keeps w alive until the registry is updated. Closing the last window asks
// to exit only after build has finished.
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

// The web context must exist before the main window is created. built_ stays true even when the
// setup hook fails.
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

// Lives on run()'s stack while the loop runs. first ensures the application is built only once.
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
    // Only the primary's own first command line builds the app. The hold keeps the application
    // running with no windows. A build failure ends with code 101 via _Exit, so no destructors
    // run.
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
    // With HANDLES_COMMAND_LINE, a later process forwards its arguments to the running one, which
    // receives them as a remote command line.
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
    // drained_ becomes false when tasks still run after 1.5 s. Each round of the pump dispatches
    // at most 64 ready main-context sources without blocking.
    drained_ = runtime_->drain(kQuitDrainLimit, [] {
        // A bounded number of turns, so that a source that keeps itself
        // ready cannot hold the drain past its limit.
        for (int turn = 0; turn < 64 && g_main_context_iteration(nullptr, FALSE); ++turn) {
        }
    });
    // A nonzero status from the loop wins; otherwise the code recorded by request_exit is
    // returned.
    return status != 0 ? status : exit_code_;
}

}  // namespace quilmark::shell

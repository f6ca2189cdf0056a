#pragma once
// The desktop web-view shell: one GtkApplication (single instance), windows
// by label each holding one WebKitWebView, the app's own page scheme, the IPC
// scheme through which pages invoke named commands, events to pages, managed
// states, exit requests and an asynchronous runtime with a blocking pool.
//
// Threads: the GLib main loop owns every window and web view. Window and
// registry methods are main-thread only; emit, exit and Responder are safe
// from any thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/app_config.hpp"
#include "core/result.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quilmark::shell {

class App;
class Runtime;

using WindowOptions = app_config::WindowConfig;

// The origin every page of the application is served from.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// The exit code of a restart, which is never held back.
inline constexpr int kRestartCode = 0x7ffffffe;

struct WindowEvent {
    enum class Kind { CloseRequested };
    Kind kind = Kind::CloseRequested;
    bool prevented = false;
    void prevent_close() { prevented = true; }
};

struct ExitRequest {
    std::optional<int> code;  // absent when the request is not the app's own exit call
    bool prevented = false;
    void prevent_exit() { prevented = true; }
};

// A window length a page asks for, in points: whole points from 1 to 32767
// (the largest an X window can be); none when it is not a finite number.
std::optional<int> window_length(double points);

class Window {
public:
    Window(App& app, std::string label);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    App& app() const { return app_; }
    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    Status show();
    // Maps the window without raising or focusing it through the window
    // manager: the keyboard focus stays where it is.
    Status show_inactive();
    Status hide();
    bool is_visible() const;
    void unminimize();
    void minimize();
    void focus();
    void set_title(const std::string& title);
    // Resizes the window, never past the screen (the union of the monitors)
    // nor past its own limit: a window larger than the screen shows nothing
    // more, and one of 32767x32767 points takes more memory for its pixels
    // than can be had.
    void set_size(int width, int height);
    // The largest size set_size gives this window, for a window that needs
    // no more than a part of the screen (an overlay covers one display).
    void limit_size(int width, int height);
    // The only sizes the page may give this window through set_size, for a
    // window whose size the application sets: with none the page may not
    // resize it at all. set_size from the application's own code is not
    // held to them.
    void allow_page_sizes(std::vector<std::pair<int, int>> sizes);
    // Whether the page may give this window `width` x `height`.
    bool page_may_size(int width, int height) const;
    void move(int x, int y);
    void set_decorations(bool on);
    void toggle_maximize();
    // A close request, as if the user had pressed the close button.
    void close();
    // Destroys the window without a close request.
    void destroy();
    // Runs the bridge's dispatcher in this window's page; while the page is
    // still loading the event waits for it.
    void emit(std::string_view event, std::string_view payload_json);
    // Hands the page `event` with the payload's fields and `data`, an
    // ArrayBuffer holding the bytes of the shared memory file `fd`
    // (duplicated, not taken), which the page extension copies in at once.
    // False when the page is not loaded or the message could not be made.
    bool emit_shared(std::string_view event, std::string_view payload_json, int fd);
    // Whether the page has loaded: events sent before wait for it.
    bool loaded() const { return loaded_; }
    // The page's current address.
    std::string uri() const;

    // Load events of the page (called by the shell).
    void page_started();
    void page_finished();

private:
    friend class App;
    App& app_;
    std::string label_;
    // Events sent while the page loads are delivered once it has loaded.
    bool loaded_ = false;
    std::vector<std::pair<std::string, std::string>> pending_;
    std::optional<std::pair<int, int>> size_limit_;
    std::optional<std::vector<std::pair<int, int>>> page_sizes_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// Answers one invoke exactly once, from any thread. Dropping every copy of an
// unanswered responder answers an error, so no page waits forever.
class Responder {
public:
    Responder() = default;
    explicit Responder(WebKitURISchemeRequest* request);
    void json(std::string json_text) const;
    void bytes(std::string data) const;
    void error(std::string text) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One call of a page.
struct Invoke {
    std::string name;
    bool bytes_payload = false;
    nlohmann::json payload = nlohmann::json::object();
    std::string raw;             // the body as sent: bytes, or the JSON text of `payload`
    std::string window_label;    // empty when the calling view is not one of our windows
    Responder responder;
};

// Returns false when the name is not handled; the shell then answers
// "Command <name> not found".
using InvokeHandler = std::function<bool(Invoke&&)>;

// The asynchronous runtime: async tasks, a blocking pool, and the long-lived
// threads of the application (the session restore, the hourly update). It
// knows what still runs, so that quitting can wait for it and free nothing
// under it.
class Runtime {
public:
    explicit Runtime(unsigned workers = 4, unsigned blocking = 16);
    // Joins everything (waiting as long as it takes).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Async tasks.
    void spawn(std::function<void()> task);
    // Blocking work (files, dialogs, child processes).
    void spawn_blocking(std::function<void()> task);
    // A thread of its own, joined with the runtime.
    void spawn_thread(std::function<void()> body);

    // How many tasks and threads have not ended yet.
    size_t running() const;
    // Waits until nothing runs, calling `pump` between short waits (the
    // caller lets the main loop's posted work run there, which tasks may be
    // waiting for), then joins. False, without joining, when work still runs
    // after `limit`.
    bool drain(std::chrono::milliseconds limit, const std::function<void()>& pump);

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

class App {
public:
    explicit App(app_config::Context context);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The hooks, set before build() or run().
    std::function<Status(App&)> setup;
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> second_instance;
    std::function<void(Window&, WindowEvent&)> window_event;
    InvokeHandler invoke_handler;
    std::function<void(App&, ExitRequest&)> run_event;
    std::function<void(Window&)> page_loaded;

    // Single instance: the first process builds the application and runs the
    // event loop; a later one hands its arguments to the first and returns.
    // A failed build ends the process with "no se ha podido construir la
    // aplicacion: " and the error's debug text. Once the loop has ended the
    // quit signal is raised and the runtime drained (see drained()).
    // Returns the exit code.
    int run(int argc, char** argv);

    // False when tasks still ran when run() gave up waiting for them; the
    // process must then end without destroying the application.
    bool drained() const { return drained_; }

    // Creates the web context, the configured main window (hidden unless the
    // configuration says otherwise) and runs the setup hook. GTK must be
    // initialised; main thread.
    Status build(std::vector<std::string> args);

    const app_config::Context& context() const { return context_; }
    const std::vector<std::string>& args() const { return args_; }

    // Window registry (main thread).
    Window* get_window(std::string_view label) const;
    std::vector<Window*> windows() const;
    Result<Window*> create_window(const WindowOptions& options);
    Window* window_of_view(WebKitWebView* view) const;

    // Events to all windows or to one label (any thread).
    void emit(std::string event, std::string payload_json);
    void emit_to(std::string label, std::string event, std::string payload_json);

    // An exit request with a code (any thread); the run-event hook may hold it.
    void exit(int code);

    Runtime& runtime() { return *runtime_; }

    // The folder of the application's resources: the executable's folder, or
    // share/quilmark beside it once installed.
    Result<std::filesystem::path> resource_dir() const;

    // Managed states: the first registration of a type wins.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mutex_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    bool has_state() const {
        std::lock_guard lock(states_mutex_);
        return states_.count(std::type_index(typeid(T))) != 0;
    }
    // Stops the program when the type was never registered.
    template <class T>
    T& state() const {
        {
            std::lock_guard lock(states_mutex_);
            auto it = states_.find(std::type_index(typeid(T)));
            if (it != states_.end()) return *static_cast<T*>(it->second.get());
        }
        missing_state(typeid(T).name());
    }

    // Used by the scheme handlers.
    void handle_ipc(WebKitURISchemeRequest* request);
    void handle_page(WebKitURISchemeRequest* request);
    void handle_asset(WebKitURISchemeRequest* request);

private:
    friend class Window;
    [[noreturn]] static void missing_state(const char* type);
    void window_destroyed(Window* w);
    void request_exit(std::optional<int> code);
    void run_builtin(Invoke&& invoke, std::string_view facility, std::string_view command);
    void ensure_web_context();

    app_config::Context context_;
    std::vector<std::string> args_;
    std::unordered_map<std::string, std::unique_ptr<Window>> windows_;
    std::vector<std::string> window_order_;
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    // After the states: it is destroyed (joined) first, so no task outlives
    // the states it uses.
    std::unique_ptr<Runtime> runtime_;
    bool drained_ = true;
    void* gapp_ = nullptr;       // GtkApplication*
    void* web_context_ = nullptr;  // WebKitWebContext*
    bool built_ = false;
    bool automation_ = false;
    int exit_code_ = 0;
};

// Serves one page path from the asset table as the pages request it: exact
// hit, else with ".html" appended, else with "/index.html", else the main
// page; an empty path is the main page. Returns the key that was served.
const app_config::AssetEntry* lookup_page(const app_config::AssetTable& table, std::string_view path);

// Brotli-decompresses one entry.
Result<std::string> decompress(const app_config::AssetEntry& entry);

// Whether `path` (absolute, any form) lies inside one of `roots` after
// resolving links and dot segments. Roots that do not exist allow nothing.
bool path_in_scope(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The script the shell injects into every page of a window.
std::string bridge_script(std::string_view label);

}  // namespace quilmark::shell

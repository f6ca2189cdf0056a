// Start-up and IPC figures of the shell:
//  - process start of build/quilmark to its main page loaded (5 runs);
//  - one get_settings round trip from the main page (2,000 calls, in page).
// Needs an X server and a session bus: without DISPLAY it re-runs itself
// under scripts/harness.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app_config/app_config.hpp"
#include "startup/startup.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

// Read to copy the parent's environment into each child's, less the two entries that are
// overridden.
extern char** environ;
using namespace quilmark;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts a copy; for an even count it takes the upper of the two middle values, so {1, 2, 3, 4}
// gives 3; empty gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The index is floor(p * n) capped at n - 1: with the 100 block times below and p = 0.9 it reads
// index 90, the 91st smallest.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A missing or unreadable file yields an empty string, which the poll loop treats as not ready
// yet.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Spawns the application with private folders and measures until its crono
// log reports the main page loaded.
std::vector<double> start_to_ready(int runs) {
    std::vector<double> out;
    fs::path exe = fs::path(QM_BUILD_DIR) / "quilmark";
    for (int i = 0; i < runs; ++i) {
        // A fresh folder per run, so no run sees the settings or log of an earlier one.
        fs::path root = fs::temp_directory_path() / ("qm-bench-" + paths::new_uuid());
        fs::create_directories(root / "config" / "com.halvo.dornavel");
        fs::create_directories(root / "tmp");
        fs::permissions(root / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        // The child starts with a settings file whose only key is onboarded, set to true.
        std::ofstream(root / "config" / "com.halvo.dornavel" / "settings.json") << "{\"onboarded\": true}";
        std::vector<std::string> env;
        // Existing XDG_CONFIG_HOME and TMPDIR entries are dropped so the private ones pushed next
        // are the only ones the child sees.
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("TMPDIR=")) env.emplace_back(v);
        }
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        env.push_back("TMPDIR=" + (root / "tmp").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string a0 = exe.string(), a1 = "--crono";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only stderr is silenced; the child's stdout stays this program's.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // Timing starts just before the spawn, so process creation counts.
        auto t0 = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", exe.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&fa);
        // The log sits under the private TMPDIR set above.
        fs::path log = root / "tmp" / "dornavel" / "crono.log";
        bool ready = false;
        // Re-reads the whole log every 2 ms for up to 60 seconds; the time taken after the loop
        // can include up to one poll interval.
        while (Clock::now() - t0 < std::chrono::seconds(60)) {
            if (slurp(log).find("pagina-lista main") != std::string::npos) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The child is ended and reaped on every run, ready or not, before its folder is removed;
        // a run that timed out adds no sample.
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        fs::remove_all(root);
        if (ready) out.push_back(ms);
    }
    return out;
}

// Dispatches default-context events until done() holds; the 60-second limit is checked between
// iterations, each of which can block until some source is ready.
bool pump_until(const std::function<bool()>& done) {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > end) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

std::vector<double> round_trips(int calls) {
    fs::path root = fs::temp_directory_path() / ("qm-bench-rt-" + paths::new_uuid());
    fs::create_directories(root / "tmp");
    // Set before gtk_init and the app build so the in-process app's folders land under the private
    // root.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    gtk_init(nullptr, nullptr);
    g_main_context_acquire(g_main_context_default());
    shell::App app(app_config::generate_context());
    // The setup hook hands the app a state built with default settings.
    app.setup = [](shell::App& a) -> Status {
        a.manage(std::make_shared<AppState>(*paths::work_dir(), Settings::defaults()));
        return {};
    };
    commands::Registry registry = startup::build_registry(app);
    // Page invokes go through the same registry and handler that start-up builds, so the timed
    // path matches the application's.
    app.invoke_handler = [&](shell::Invoke&& inv) { return startup::handle_invoke(app, registry, std::move(inv)); };
    bool loaded = false;
    // The |= keeps the flag true once the main window's page has loaded, whatever loads later.
    app.page_loaded = [&](shell::Window& w) { loaded |= w.label() == "main"; };
    // An empty result makes main exit with 1.
    if (!app.build({"bench"}) || !pump_until([&] { return loaded; })) return {};

    // Fifty untimed warm-up calls, then calls/20 blocks of 20 awaited calls; each block pushes its
    // per-call average, so 2,000 calls give 100 values in milliseconds.
    std::string body = "const n = " + std::to_string(calls) +
                       "; const t = [];"
                       " for (let i = 0; i < 50; i++) await window.__QUILMARK__.invoke('get_settings', {});"
                       " for (let i = 0; i < n / 20; i++) { const a = performance.now();"
                       " for (let j = 0; j < 20; j++) await window.__QUILMARK__.invoke('get_settings', {});"
                       " t.push((performance.now() - a) / 20); }"
                       " return JSON.stringify(t);";
    std::string text;
    bool done = false;
    // Both results reach the C callback through one pointer; out stays on the stack while
    // pump_until waits.
    struct Out {
        std::string* text;
        bool* done;
    } out{&text, &done};
    webkit_web_view_call_async_javascript_function(
        app.get_window("main")->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<Out*>(data);
            // On a JavaScript failure v is null, text stays empty and the parse below yields no
            // array.
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            if (v) {
                char* s = jsc_value_to_string(v);
                *o->text = s ? s : "";
                g_free(s);
                g_object_unref(v);
            }
            *o->done = true;
        },
        &out);
    pump_until([&] { return done; });
    fs::remove_all(root);
    // Parsing without exceptions turns malformed or empty text into a discarded value instead of a
    // throw.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_array()) return {};
    return parsed.get<std::vector<double>>();
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the program replaces itself with the harness, passing its own argv,
    // program path first, after the harness path.
    if (!std::getenv("DISPLAY")) {
        std::string harness = std::string(QM_SOURCE_DIR) + "/scripts/harness";
        std::vector<char*> args = {harness.data()};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(harness.c_str(), args.data());
        // execv only returns on failure.
        std::perror("harness");
        return 1;
    }
    auto starts = start_to_ready(5);
    std::printf("shell: process start to main page loaded: median %.0f ms, min %.0f ms (%zu runs)\n",
                median(starts), starts.empty() ? 0.0 : *std::min_element(starts.begin(), starts.end()),
                starts.size());
    auto trips = round_trips(2000);
    std::printf("shell: get_settings round trip from the page: median %.3f ms, p90 %.3f ms (blocks of 20 calls: %zu; goal < 1 ms)\n",
                median(trips), percentile(trips, 0.9), trips.size());
    std::fflush(stdout);
    // Exits 1 when either figure has no samples.
    return starts.empty() || trips.empty() ? 1 : 0;
}

// The real application under Xvfb in a private D-Bus session: start-up with
// and without a visible window, the second launch, closing main, and a
// missing tools program.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include "paths/paths.hpp"

#include <fcntl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// The application's page windows (titles beginning "Quilmark", larger than
// the tray's fallback icon and the countdown) and whether they are mapped.
struct Windows {
    Display* dpy = XOpenDisplay(nullptr);
    ~Windows() {
        if (dpy) XCloseDisplay(dpy);
    }
    std::vector<Window> titled() {
        std::vector<Window> out;
        Window root_ret, parent;
        Window* kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy, kids[i], &name) && name) {
                XWindowAttributes a;
                if (std::string_view(name).starts_with("Quilmark") && XGetWindowAttributes(dpy, kids[i], &a) &&
                    a.width >= 300)
                    out.push_back(kids[i]);
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        return out;
    }
    int visible() {
        int count = 0;
        for (Window w : titled()) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) ++count;
        }
        return count;
    }
    // A close request as a window manager sends it.
    void request_close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }
};

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/harness";
        const char* b = std::getenv("QUILMARK_BUILD_DIR");
        ASSERT_NE(b, nullptr);
        build_ = b;
        root_ = fs::temp_directory_path() / ("qm-e2e-" + quilmark::paths::new_uuid());
        for (const char* d : {"config", "data", "tmp"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        for (pid_t p : running_) {
            kill(p, SIGTERM);
            int st = 0;
            if (!wait_for([&] { return waitpid(p, &st, WNOHANG) == p; }, 5s)) {
                kill(p, SIGKILL);
                waitpid(p, &st, 0);
            }
        }
        fs::remove_all(root_);
    }

    fs::path settings_file() { return root_ / "config" / "com.halvo.dornavel" / "settings.json"; }
    void write_settings(const std::string& text) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }
    fs::path crono_log() { return root_ / "tmp" / "dornavel" / "crono.log"; }

    pid_t spawn(const fs::path& exe, std::vector<std::string> args, const fs::path& err_file) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_DATA_HOME=") || v.starts_with("TMPDIR="))
                continue;
            env.emplace_back(v);
        }
        env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env.push_back("TMPDIR=" + (root_ / "tmp").string());
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe_s = exe.string();
        args.insert(args.begin(), exe_s);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        EXPECT_EQ(rc, 0);
        return pid;
    }
    pid_t start_first(std::vector<std::string> args = {}) {
        args.push_back("--crono");
        pid_t p = spawn(build_ / "quilmark", args, root_ / "first.err");
        running_.push_back(p);
        EXPECT_TRUE(wait_for([&] { return read_file(crono_log()).find("pagina-lista main") != std::string::npos; },
                             60s))
            << read_file(root_ / "first.err");
        return p;
    }
    // Runs a process to its end; answers its exit status (or -1 after the limit).
    int run_to_end(const fs::path& exe, std::vector<std::string> args, const fs::path& err,
                   std::chrono::milliseconds limit) {
        pid_t p = spawn(exe, std::move(args), err);
        int st = 0;
        if (!wait_for([&] { return waitpid(p, &st, WNOHANG) == p; }, limit)) {
            kill(p, SIGKILL);
            waitpid(p, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    bool alive(pid_t p) {
        int st = 0;
        return waitpid(p, &st, WNOHANG) == 0;
    }

    fs::path build_;
    fs::path root_;
    std::vector<pid_t> running_;
    Windows x_;
};

}  // namespace

TEST_F(AppRun, OnboardedStartsWithoutAWindowAndASecondLaunchShowsMain) {
    write_settings(R"({"onboarded": true})");
    pid_t first = start_first();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(x_.visible(), 0);
    EXPECT_EQ(x_.titled().size(), 1u);  // main exists, hidden

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_to_end(build_ / "quilmark", {}, root_ / "second.err", 15s), 0) << read_file(root_ / "second.err");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    EXPECT_TRUE(alive(first));
    // The load never rewrites the file.
    EXPECT_EQ(read_file(settings_file()), R"({"onboarded": true})");
}

TEST_F(AppRun, FirstRunOpensMain) {
    pid_t first = start_first();
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    EXPECT_TRUE(alive(first));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(AppRun, SettingsSwitchOpensMain) {
    write_settings(R"({"onboarded": true})");
    start_first({"--settings"});
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
}

TEST_F(AppRun, ClosingMainHidesItAndTheApplicationStays) {
    pid_t first = start_first();
    ASSERT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    x_.request_close(x_.titled().at(0));
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 0; }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(alive(first));
    EXPECT_EQ(x_.titled().size(), 1u);
    EXPECT_EQ(run_to_end(build_ / "quilmark", {"--whatever"}, root_ / "second.err", 15s), 0);
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
}

TEST_F(AppRun, MissingToolsProgramStopsStartUp) {
    fs::path bundle = root_ / "bundle";
    fs::create_directories(bundle);
    fs::copy_file(build_ / "quilmark", bundle / "quilmark");
    write_settings(R"({"onboarded": true})");
    int status = run_to_end(bundle / "quilmark", {}, root_ / "broken.err", 60s);
    std::string err = read_file(root_ / "broken.err");
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("no se ha podido construir la aplicacion: "), std::string::npos) << err;
    EXPECT_NE(err.find("macOS native tools are missing from this app bundle"), std::string::npos) << err;
    EXPECT_EQ(x_.titled().size(), 0u);
}

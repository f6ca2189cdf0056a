// The real application as a desktop tool, under Xvfb in a private D-Bus
// session: the capture shortcut and a second launch with --capture reach the
// capture request once, with the countdown centred on the display under the
// pointer; the shortcut follows the settings changed from the main page; the
// tray's state and quit actions end the process with status 0.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include <httplib.h>

#include <gio/gio.h>

#include "paths/paths.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
    friend void PrintTo(const Geometry& g, std::ostream* os) {
        *os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
    }
};

// The mapped top-level windows whose title begins with "Quilmark", at least
// `min_width` wide, or exactly of the countdown's size.
std::vector<Geometry> shown_windows(int min_width) {
    std::vector<Geometry> out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            if (!XFetchName(dpy, kids[i], &name) || !name) continue;
            const bool ours = std::string(name).starts_with("Quilmark");
            XFree(name);
            XWindowAttributes a;
            if (!ours || !XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
            const bool wanted = min_width > 0 ? a.width >= min_width : a.width == 132 && a.height == 132;
            if (wanted) out.push_back({a.x, a.y, a.width, a.height});
        }
        if (kids) XFree(kids);
    }
    XCloseDisplay(dpy);
    return out;
}

std::vector<Geometry> countdowns_shown() { return shown_windows(0); }

class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/harness";
        build_ = std::getenv("QUILMARK_BUILD_DIR");
        root_ = fs::temp_directory_path() / ("qm-desk-" + quilmark::paths::new_uuid());
        for (const char* d : {"config/com.halvo.dornavel", "data", "tmp"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("TMPDIR="))
                env_.emplace_back(v);
        }
        env_.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env_.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env_.push_back("TMPDIR=" + (root_ / "tmp").string());
    }
    void TearDown() override {
        for (pid_t p : running_) {
            kill(-p, SIGTERM);
            kill(p, SIGTERM);
            int st = 0;
            if (!wait_for([&] { return waitpid(p, &st, WNOHANG) == p; }, 5s)) {
                kill(p, SIGKILL);
                waitpid(p, &st, 0);
            }
        }
        fs::remove_all(root_);
    }

    void write_settings(const json& s) { std::ofstream(root_ / "config/com.halvo.dornavel/settings.json") << s.dump(); }
    std::string crono() { return read_file(root_ / "tmp" / "dornavel" / "crono.log"); }
    size_t marks(const std::string& stage) {
        size_t n = 0;
        std::string log = crono();
        for (size_t at = log.find("\t" + stage + "\n"); at != std::string::npos;
             at = log.find("\t" + stage + "\n", at + 1))
            ++n;
        return n;
    }

    pid_t spawn(std::vector<std::string> args, const fs::path& err, bool own_group = false) {
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (own_group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        return pid;
    }
    pid_t start_app() {
        pid_t p = spawn({(build_ / "quilmark").string(), "--crono"}, root_ / "app.err");
        running_.push_back(p);
        EXPECT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 60s))
            << read_file(root_ / "app.err");
        return p;
    }
    int second_launch(const std::string& arg) {
        pid_t p = spawn({(build_ / "quilmark").string(), arg}, root_ / "second.err");
        int st = 0;
        if (!wait_for([&] { return waitpid(p, &st, WNOHANG) == p; }, 15s)) {
            kill(p, SIGKILL);
            waitpid(p, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // After a trigger at `t0`: the countdown shows at `where`, stays about
    // three seconds and hides.
    void expect_countdown(Geometry where, std::chrono::steady_clock::time_point t0) {
        ASSERT_TRUE(wait_for([] { return !countdowns_shown().empty(); }, 5s));
        EXPECT_EQ(countdowns_shown(), std::vector<Geometry>{where});
        ASSERT_TRUE(wait_for([] { return countdowns_shown().empty(); }, 6s));
        const auto shown_for = std::chrono::steady_clock::now() - t0;
        EXPECT_GT(shown_for, 2500ms);
        EXPECT_LT(shown_for, 4500ms);
    }

    fs::path build_, root_;
    std::vector<std::string> env_;
    std::vector<pid_t> running_;
};

const Geometry kRightCentre{1920 + (1920 - 132) / 2, (1080 - 132) / 2, 132, 132};
const Geometry kLeftCentre{(1920 - 132) / 2, (1080 - 132) / 2, 132, 132};

}  // namespace

TEST_F(DesktopRun, ShortcutStartsOneCaptureRequestWithTheCountdownUnderThePointer) {
    write_settings({{"onboarded", true}, {"captureDelaySeconds", 3}});
    start_app();
    sh("xdotool mousemove 2600 700");
    auto t0 = std::chrono::steady_clock::now();
    sh("xdotool key ctrl+shift+2");
    std::this_thread::sleep_for(300ms);
    sh("xdotool key ctrl+shift+2");
    expect_countdown(kRightCentre, t0);
    // Both presses reached the request; the second found the first counting down.
    EXPECT_EQ(marks("mac-capture-request"), 2u) << crono();
    EXPECT_EQ(marks("atajo"), 1u) << crono();

    // Once the countdown has handed the capture on (120 ms after hiding),
    // the next press is taken.
    std::this_thread::sleep_for(400ms);
    sh("xdotool mousemove 300 200");
    t0 = std::chrono::steady_clock::now();
    sh("xdotool key ctrl+shift+2");
    expect_countdown(kLeftCentre, t0);
    EXPECT_EQ(marks("atajo"), 2u) << crono();
}

TEST_F(DesktopRun, SecondLaunchWithCaptureStartsTheRequestAndAnyOtherShowsMain) {
    write_settings({{"onboarded", true}, {"captureDelaySeconds", 3}});
    start_app();
    sh("xdotool mousemove 100 1000");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second_launch("--capture"), 0) << read_file(root_ / "second.err");
    EXPECT_EQ(second_launch("--capture"), 0);
    expect_countdown(kLeftCentre, t0);
    EXPECT_EQ(marks("atajo"), 1u) << crono();
    EXPECT_EQ(marks("mac-capture-request"), 2u) << crono();

    EXPECT_EQ(second_launch("--open"), 0);
    // The main window (its page titles it "Quilmark · ...").
    EXPECT_TRUE(wait_for([] { return !shown_windows(133).empty(); }, 10s));
    EXPECT_EQ(marks("atajo"), 1u);
}

namespace {

// The application started by WebKitWebDriver through a wrapper that records
// its exit status, driven from its main page.
class DesktopDriven : public DesktopRun {
protected:
    void SetUp() override {
        DesktopRun::SetUp();
        wrapper_ = root_ / "quilmark-status.sh";
        std::ofstream(wrapper_) << "#!/bin/sh\n\"" << (build_ / "quilmark").string() << "\" \"$@\"\necho $? > \""
                                << (root_ / "status").string() << "\"\n";
        fs::permissions(wrapper_, fs::perms::owner_all);
        env_.push_back("QUILMARK_AUTOMATION=1");
    }
    void TearDown() override {
        http_.reset();
        DesktopRun::TearDown();
    }
    void start_driven() {
        port_ = 20000 + int(std::random_device{}() % 20000);
        running_.push_back(spawn({"WebKitWebDriver", "--port=" + std::to_string(port_)}, root_ / "driver.err", true));
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        http_->set_read_timeout(60, 0);
        ASSERT_TRUE(wait_for([&] { return bool(http_->Get("/status")); }, 10s));
        json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions",
                          {{"binary", wrapper_.string()}, {"args", json::array({"--crono"})}}}}}}}};
        auto r = http_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "driver did not answer";
        json body = json::parse(r->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << r->body;
        session_ = body["value"]["sessionId"];
    }
    // Runs `body` in the main page; `call(name, args)` answers {ok} or {err}.
    json page(const std::string& body) {
        std::string script =
            "const done = arguments[arguments.length - 1];"
            "const call = (n, a) => window.__QUILMARK__.invoke(n, a).then(v => ({ok: v}), e => ({err: String(e)}));"
            "(async () => {" +
            body + "})().then(done, e => done({thrown: String(e)}));";
        json req = {{"script", script}, {"args", json::array()}};
        auto r = http_->Post("/session/" + session_ + "/execute/async", req.dump(), "application/json");
        return r ? json::parse(r->body)["value"] : json();
    }
    json set_shortcut(const std::string& text) {
        return page("const s = (await call('get_settings', {})).ok; s.captureShortcut = '" + text +
                    "'; const set = await call('set_settings', {settings: s});"
                    " return {set, status: await call('shortcut_status', {})};");
    }
    std::string exit_status() {
        wait_for([&] { return fs::exists(root_ / "status") && !read_file(root_ / "status").empty(); }, 15s);
        return read_file(root_ / "status");
    }

    fs::path wrapper_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

}  // namespace

TEST_F(DesktopDriven, ChangedShortcutFiresTheOldNoLongerAndARefusedOneKeepsThePrevious) {
    write_settings({{"onboarded", true}});
    start_driven();
    ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s));

    json changed = set_shortcut("CmdOrCtrl+Shift+3");
    EXPECT_EQ(changed["set"]["ok"]["captureShortcut"], "CmdOrCtrl+Shift+3") << changed.dump();
    EXPECT_EQ(changed["status"]["ok"], (json{{"capture", true}, {"printScreen", false}, {"winShiftS", false}}));
    EXPECT_EQ(json::parse(read_file(root_ / "config/com.halvo.dornavel/settings.json"))["captureShortcut"],
              "CmdOrCtrl+Shift+3");
    sh("xdotool key ctrl+shift+2");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(marks("atajo"), 0u);
    sh("xdotool key ctrl+shift+3");
    EXPECT_TRUE(wait_for([&] { return marks("atajo") == 1u; }, 3s)) << crono();

    // Another client holds Ctrl+Shift+4.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("4")), ControlMask | ShiftMask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    json refused = set_shortcut("CmdOrCtrl+Shift+4");
    EXPECT_EQ(refused["set"]["ok"]["captureShortcut"], "CmdOrCtrl+Shift+4") << refused.dump();
    EXPECT_EQ(refused["status"]["ok"], (json{{"capture", false}, {"printScreen", false}, {"winShiftS", false}}));
    sh("xdotool key ctrl+shift+3");
    EXPECT_TRUE(wait_for([&] { return marks("atajo") == 2u; }, 3s)) << crono();
    XCloseDisplay(other);
    EXPECT_NE(read_file(root_ / "driver.err").find("hotkey registration failed: shortcut Ctrl+Shift+4 is already taken"),
              std::string::npos);
}

TEST_F(DesktopDriven, TrayStateInTheStoredLanguageAndTheTrayQuitEndsWithStatusZero) {
    write_settings({{"onboarded", true}, {"language", "zh-CN"}, {"captureShortcut", "Alt+KeyQ"}});
    start_driven();
    json state = page("return await call('tray_menu_state', {});");
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    EXPECT_EQ(state["ok"]["captureShortcut"], "Alt+KeyQ");
    EXPECT_FALSE(state["ok"]["version"].get<std::string>().empty());
    EXPECT_EQ(page("return await call('resize_tray_menu', {height: 320});"), (json{{"ok", nullptr}}));
    page("call('tray_menu_action', {action: 'quit'}); return true;");
    EXPECT_EQ(exit_status(), "0\n") << read_file(root_ / "driver.err");
}

TEST_F(DesktopDriven, QuitAppEndsWithStatusZero) {
    write_settings({{"onboarded", true}});
    start_driven();
    page("call('quit_app', {}); return true;");
    EXPECT_EQ(exit_status(), "0\n") << read_file(root_ / "driver.err");
}

namespace {

// One item of the tray menu as the indicator publishes it (com.canonical.dbusmenu).
struct Published {
    int id;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled;
};

// The session's indicator host, played by this test: holding the watcher's
// name makes the application publish its tray menu on the session bus.
class TrayOnTheBus : public DesktopRun {
protected:
    void SetUp() override {
        DesktopRun::SetUp();
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr) << "needs the session bus of the test harness";
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    void TearDown() override {
        if (bus_) {
            GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr);
            if (r) g_variant_unref(r);
            g_object_unref(bus_);
        }
        DesktopRun::TearDown();
    }

    static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/dornavel/Menu";

    std::optional<std::vector<Published>> published() {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "com.halvo.dornavel", kMenuPath, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, nullptr);
        if (!r) return std::nullopt;
        std::vector<Published> out;
        GVariant* layout = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* item = g_variant_get_variant(boxed);
            Published p{};
            GVariant* props = nullptr;
            g_variant_get(item, "(i@a{sv}@av)", &p.id, &props, nullptr);
            const char* text = nullptr;
            if (g_variant_lookup(props, "type", "&s", &text)) p.type = text;
            if (g_variant_lookup(props, "label", "&s", &text)) p.label = text;
            gboolean enabled = TRUE;
            g_variant_lookup(props, "enabled", "b", &enabled);
            p.enabled = enabled;
            out.push_back(p);
            g_variant_unref(props);
            g_variant_unref(item);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }

    void click(int id) {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "com.halvo.dornavel", kMenuPath, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }

    GDBusConnection* bus_ = nullptr;
};

}  // namespace

TEST_F(TrayOnTheBus, MenuInTheSettingsLanguageAndItsQuitEndsTheProcessWithStatusZero) {
    struct Case {
        const char* language;
        std::vector<std::string> labels;
    } cases[] = {
        {"es", {"Capturar región", "Abrir la carpeta", "Ajustes", "Salir"}},
        {"en", {"Capture Region", "Open Screenshots Folder", "Settings", "Quit"}},
        {"zh-CN", {"区域截图", "打开截图文件夹", "设置", "退出"}},
    };
    for (const Case& c : cases) {
        write_settings({{"onboarded", true}, {"language", c.language}});
        fs::remove(root_ / "tmp" / "dornavel" / "crono.log");
        pid_t app = start_app();
        std::optional<std::vector<Published>> menu;
        ASSERT_TRUE(wait_for([&] { return (menu = published()) && menu->size() == 7; }, 10s)) << c.language;
        const std::vector<Published>& m = *menu;
        EXPECT_TRUE(m[0].label.starts_with("Quilmark · ")) << m[0].label;
        EXPECT_FALSE(m[0].enabled);
        EXPECT_EQ(m[1].type, "separator");
        EXPECT_EQ(m[5].type, "separator");
        EXPECT_EQ((std::vector<std::string>{m[2].label, m[3].label, m[4].label, m[6].label}), c.labels) << c.language;
        for (size_t i : {2u, 3u, 4u, 6u}) EXPECT_TRUE(m[i].enabled);

        click(m[6].id);
        int st = -1;
        ASSERT_TRUE(wait_for([&] { return waitpid(app, &st, WNOHANG) == app; }, 10s)) << c.language;
        std::erase(running_, app);
        EXPECT_TRUE(WIFEXITED(st)) << c.language;
        EXPECT_EQ(WEXITSTATUS(st), 0) << c.language;
    }
}

// The main window driven through its own controls, the way a user changes the
// settings: the shortcut recorder, the folder chooser and the language list.
// Each change reaches settings.json; the new capture shortcut fires and the
// old one no longer does; the tray menu published on the session bus follows
// the language. Pictures of the window after each change are left in
// <build>/artifacts/ for a look.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include <httplib.h>

#include <gio/gio.h>

#include "paths/paths.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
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

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The folder chooser: a mapped top-level window of some size that is not one
// of the application's own pages (those are titled "Quilmark…").
std::optional<Window> folder_chooser() {
    std::optional<Window> found;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return found;
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || a.width < 300) continue;
            char* name = nullptr;
            std::string title;
            if (XFetchName(dpy, kids[i], &name) && name) {
                title = name;
                XFree(name);
            }
            if (!title.starts_with("Quilmark")) found = kids[i];
        }
        if (kids) XFree(kids);
    }
    XCloseDisplay(dpy);
    return found;
}

// One item of the tray menu as the indicator publishes it (com.canonical.dbusmenu).
struct Published {
    int id;
    std::string type;  // "separator" or empty
    std::string label;
};

// The real application started by WebKitWebDriver in private folders, with
// this test as the session's indicator host: holding the watcher's name makes
// the application publish its tray menu on the session bus.
class MainWindowUi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/harness";
        build_ = std::getenv("QUILMARK_BUILD_DIR");
        root_ = fs::temp_directory_path() / ("qm-ui-" + quilmark::paths::new_uuid());
        for (const char* d : {"config/com.halvo.dornavel", "data", "tmp"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("TMPDIR=") &&
                !v.starts_with("GTK_USE_PORTAL="))
                env_.emplace_back(v);
        }
        env_.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env_.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env_.push_back("TMPDIR=" + (root_ / "tmp").string());
        env_.push_back("QUILMARK_AUTOMATION=1");
        // The plain GTK folder chooser, which xdotool can drive.
        env_.push_back("GTK_USE_PORTAL=0");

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
        if (http_ && !session_.empty()) http_->Delete("/session/" + session_);
        http_.reset();
        for (pid_t p : running_) {
            kill(-p, SIGTERM);
            kill(p, SIGTERM);
            int st = 0;
            if (!wait_for([&] { return waitpid(p, &st, WNOHANG) == p; }, 5s)) {
                kill(-p, SIGKILL);
                kill(p, SIGKILL);
                waitpid(p, &st, 0);
            }
        }
        if (bus_) {
            GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr);
            if (r) g_variant_unref(r);
            g_object_unref(bus_);
        }
        fs::remove_all(root_);
    }

    // --- the application and its files ---

    fs::path settings_file() const { return root_ / "config/com.halvo.dornavel/settings.json"; }
    void write_settings(const json& s) { std::ofstream(settings_file()) << s.dump(); }
    json stored(const std::string& key) {
        json s = json::parse(read_file(settings_file()), nullptr, false);
        return s.is_object() && s.contains(key) ? s[key] : json();
    }
    std::string crono() { return read_file(root_ / "tmp" / "dornavel" / "crono.log"); }
    size_t marks(const std::string& stage) {
        size_t n = 0;
        std::string log = crono();
        for (size_t at = log.find("\t" + stage + "\n"); at != std::string::npos;
             at = log.find("\t" + stage + "\n", at + 1))
            ++n;
        return n;
    }
    std::string driver_log() { return read_file(root_ / "driver.err"); }

    pid_t spawn(std::vector<std::string> args, const fs::path& err) {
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
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        return pid;
    }

    // --- WebKitWebDriver ---

    void start_driven() {
        port_ = 20000 + int(std::random_device{}() % 20000);
        running_.push_back(spawn({"WebKitWebDriver", "--port=" + std::to_string(port_)}, root_ / "driver.err"));
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        http_->set_read_timeout(60, 0);
        ASSERT_TRUE(wait_for([&] { return bool(http_->Get("/status")); }, 10s));
        json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions",
                          {{"binary", (build_ / "quilmark").string()}, {"args", json::array({"--crono"})}}}}}}}};
        auto r = http_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "driver did not answer";
        json body = json::parse(r->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << r->body;
        session_ = body["value"]["sessionId"];
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << driver_log();
    }

    // One WebDriver command of this session; answers its "value".
    json command(const std::string& method, const std::string& path, const json& body = json::object()) {
        const std::string url = "/session/" + session_ + path;
        auto r = method == "GET"      ? http_->Get(url)
                 : method == "DELETE" ? http_->Delete(url)
                                      : http_->Post(url, body.dump(), "application/json");
        if (!r) return json{{"error", "no answer"}};
        json v = json::parse(r->body, nullptr, false);
        return v.is_object() && v.contains("value") ? v["value"] : json{{"error", r->body}};
    }

    // The element that `css` names, once the page shows it.
    std::string element(const std::string& css) {
        std::string id;
        wait_for(
            [&] {
                json v = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
                if (!v.is_object() || v.contains("error") || v.empty()) return false;
                id = v.begin().value().get<std::string>();
                return true;
            },
            10s);
        return id;
    }

    void click(const std::string& css) {
        std::string id = element(css);
        ASSERT_FALSE(id.empty()) << "no element " << css;
        json v = command("POST", "/element/" + id + "/click");
        ASSERT_TRUE(v.is_null()) << css << ": " << v.dump();
    }

    // A page expression's value (synchronous script).
    json eval(const std::string& expression) {
        return command("POST", "/execute/sync", {{"script", "return " + expression + ";"}, {"args", json::array()}});
    }
    bool page_shows(const std::string& css) {
        return eval("document.querySelector(" + json(css).dump() + ") !== null") == json(true);
    }
    std::string text_of(const std::string& css) {
        json v = eval("(document.querySelector(" + json(css).dump() + ") || {}).textContent");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // Key presses through the W3C actions API: `keys` go down in order and
    // come up in reverse.
    void press(const std::vector<std::string>& keys) {
        json steps = json::array();
        for (const auto& k : keys) steps.push_back({{"type", "keyDown"}, {"value", k}});
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) steps.push_back({{"type", "keyUp"}, {"value", *k}});
        json v = command("POST", "/actions",
                         {{"actions", json::array({{{"type", "key"}, {"id", "teclado"}, {"actions", steps}}})}});
        ASSERT_TRUE(v.is_null()) << v.dump();
        command("DELETE", "/actions");
    }

    // The page as the window shows it, written to <build>/artifacts/<name>.
    void picture(const std::string& name) {
        json v = command("GET", "/screenshot");
        ASSERT_TRUE(v.is_string()) << v.dump();
        gsize n = 0;
        guchar* png = g_base64_decode(v.get<std::string>().c_str(), &n);
        fs::create_directories(build_ / "artifacts");
        std::ofstream(build_ / "artifacts" / name, std::ios::binary).write(reinterpret_cast<char*>(png), std::streamsize(n));
        g_free(png);
        EXPECT_GT(n, 1000u) << name;
    }

    // --- the tray menu on the bus ---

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
    // The labels of the menu's action items (the version line and the
    // separators left out).
    std::vector<std::string> tray_labels() {
        std::vector<std::string> labels;
        if (auto menu = published()) {
            for (size_t i = 1; i < menu->size(); ++i)
                if ((*menu)[i].type != "separator") labels.push_back((*menu)[i].label);
        }
        return labels;
    }

    // A click on the tray menu's item labelled `label`.
    void click_tray(const std::string& label) {
        auto menu = published();
        ASSERT_TRUE(menu.has_value());
        auto item = std::find_if(menu->begin(), menu->end(), [&](const Published& p) { return p.label == label; });
        ASSERT_NE(item, menu->end()) << label;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "com.halvo.dornavel", kMenuPath, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", item->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }

    fs::path build_, root_;
    std::vector<std::string> env_;
    std::vector<pid_t> running_;
    GDBusConnection* bus_ = nullptr;
    int port_ = 0;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

const std::vector<std::string> kSpanishTray{"Capturar región", "Abrir la carpeta", "Ajustes", "Salir"};
const std::vector<std::string> kEnglishTray{"Capture Region", "Open Screenshots Folder", "Settings", "Quit"};

const std::string kControl = "\xEE\x80\x89";  // U+E009
const std::string kShift = "\xEE\x80\x88";    // U+E008

}  // namespace

TEST_F(MainWindowUi, ShortcutFolderAndLanguageChangedThroughThePage) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    const fs::path chosen = root_ / "elegidas" / "Mis capturas";
    fs::create_directories(chosen);
    start_driven();

    ASSERT_TRUE(wait_for([&] { return tray_labels() == kSpanishTray; }, 10s)) << testing::PrintToString(tray_labels());
    // The main window starts hidden (the application lives in the tray); its
    // tray item brings it up.
    EXPECT_EQ(eval("document.visibilityState"), "hidden");
    click_tray("Ajustes");
    ASSERT_TRUE(wait_for([&] { return eval("document.visibilityState") == "visible"; }, 5s));
    // The stored shortcut works before the change.
    sh("xdotool key ctrl+shift+2");
    ASSERT_TRUE(wait_for([&] { return marks("atajo") == 1u; }, 3s)) << crono();

    // --- the capture shortcut, recorded in its section ---
    click("[data-seccion=\"capturar\"]");
    ASSERT_TRUE(wait_for([&] { return page_shows("main[data-section=\"capturar\"] .grabador"); }, 5s));
    click(".grabador");
    ASSERT_TRUE(wait_for([&] { return page_shows(".grabador.grabando"); }, 3s));
    // The recorder listens from its next effect, a frame after it shows
    // that it records.
    std::this_thread::sleep_for(300ms);
    press({kControl, kShift, "3"});
    ASSERT_TRUE(wait_for([&] { return stored("captureShortcut") == "Control+Shift+Digit3"; }, 5s))
        << read_file(settings_file());
    // The recorder ends and shows the new keys; the page says it saved.
    EXPECT_TRUE(wait_for([&] { return page_shows(".grabador:not(.grabando):not(.ocupado)"); }, 3s));
    EXPECT_EQ(text_of(".grabador"), "Ctrl+Shift+3");
    EXPECT_TRUE(wait_for([&] { return text_of(".guardado") == "Guardado"; }, 3s)) << text_of(".guardado");
    picture("main-window-1.png");

    // The old shortcut was let go and the new one fires; X delivers the
    // presses in order, so once the new one is counted the old one had its
    // chance.
    sh("xdotool key ctrl+shift+2");
    sh("xdotool key ctrl+shift+3");
    ASSERT_TRUE(wait_for([&] { return marks("atajo") >= 2u; }, 3s)) << crono();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(marks("atajo"), 2u) << crono();

    // --- the save folder, picked in the folder chooser ---
    click("[data-seccion=\"app\"]");
    ASSERT_TRUE(wait_for([&] { return page_shows("main[data-section=\"app\"] [data-accion=\"cambiar\"]"); }, 5s));
    EXPECT_NE(text_of(".ruta"), chosen.string());
    click("[data-accion=\"cambiar\"]");
    std::optional<Window> chooser;
    ASSERT_TRUE(wait_for([&] { return (chooser = folder_chooser()).has_value(); }, 10s));
    // Leave the recent files for the home folder (the chooser accepts a typed
    // folder only while it browses one), then type the folder's path.
    sh("xdotool windowfocus --sync " + std::to_string(*chooser));
    sh("xdotool key alt+Home");
    std::this_thread::sleep_for(300ms);
    sh("xdotool key ctrl+l");
    std::this_thread::sleep_for(200ms);
    sh("xdotool type --delay 5 " + quoted(chosen.string()));
    std::this_thread::sleep_for(300ms);
    sh("xdotool key Return");
    EXPECT_TRUE(wait_for([&] { return !folder_chooser(); }, 5s)) << "the chooser stayed open";
    ASSERT_TRUE(wait_for([&] { return stored("saveDirectory") == chosen.string(); }, 5s))
        << read_file(settings_file());
    EXPECT_TRUE(wait_for([&] { return text_of(".ruta") == chosen.string(); }, 3s)) << text_of(".ruta");
    // Nothing else of the record moved.
    EXPECT_EQ(stored("captureShortcut"), "Control+Shift+Digit3");
    EXPECT_EQ(stored("language"), "es");
    picture("main-window-2.png");

    // --- the language, from its list ---
    click(".selector");
    click("[role=option][data-valor=\"en\"]");
    ASSERT_TRUE(wait_for([&] { return stored("language") == "en"; }, 5s)) << read_file(settings_file());
    EXPECT_TRUE(wait_for([&] { return tray_labels() == kEnglishTray; }, 5s)) << testing::PrintToString(tray_labels());
    // The page speaks English at once and its list has closed.
    EXPECT_TRUE(wait_for([&] { return text_of("[data-seccion=\"app\"]") == "The app"; }, 3s))
        << text_of("[data-seccion=\"app\"]");
    EXPECT_TRUE(wait_for([&] { return !page_shows("[role=listbox]"); }, 3s));
    EXPECT_EQ(text_of(".selector"), "English");
    EXPECT_EQ(text_of("[data-accion=\"cambiar\"]"), "Change");
    EXPECT_EQ(stored("saveDirectory"), chosen.string());
    EXPECT_EQ(stored("captureShortcut"), "Control+Shift+Digit3");
    picture("main-window-3.png");

    // The shortcuts stay where the page put them.
    sh("xdotool key ctrl+shift+2");
    sh("xdotool key ctrl+shift+3");
    ASSERT_TRUE(wait_for([&] { return marks("atajo") >= 3u; }, 3s)) << crono();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(marks("atajo"), 3u) << crono();
    // Rebuilding the tray menu for the new language must not touch freed widgets.
    EXPECT_EQ(driver_log().find("CRITICAL"), std::string::npos) << driver_log();
}

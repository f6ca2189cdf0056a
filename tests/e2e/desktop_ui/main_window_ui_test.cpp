// The main window driven through its own controls, the way a user changes the
// settings: the shortcut recorder, the folder chooser and the language list.
// Each change reaches settings.json; the new capture shortcut fires and the
// old one no longer does; the tray menu published on the session bus follows
// the language. Pictures of the window after each change are left in
// <build>/artifacts/ for a look.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/tray_host.hpp"
#include "test_support/webdriver.hpp"
#include "test_support/x11_windows.hpp"

#include <glib.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    for (const TopLevel& w : top_level_windows(dpy)) {
        if (w.attributes.map_state != IsViewable || w.attributes.width < 300) continue;
        if (!w.title.starts_with("Quilmark")) {
            found = w.id;
            break;
        }
    }
    XCloseDisplay(dpy);
    return found;
}

// The real application started by WebKitWebDriver in private folders, with
// this test as the session's indicator host (see TrayHost).
class MainWindowUi : public AppInPrivateFolders {
protected:
    MainWindowUi() : AppInPrivateFolders("qm-ui-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        // The plain GTK folder chooser, which xdotool can drive.
        set_variable(env_, "GTK_USE_PORTAL", "0");
        tray_.hold();
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }

    // --- the application and its files ---

    json stored(const std::string& key) {
        json s = json::parse(read_file(settings_file()), nullptr, false);
        return s.is_object() && s.contains(key) ? s[key] : json();
    }
    std::string driver_log() { return read_file(root_ / "driver.err"); }

    // --- WebKitWebDriver ---

    void start_driven() {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << driver_log();
    }

    // The element that `css` names, once the page shows it.
    std::string element(const std::string& css) {
        std::string id;
        wait_for(
            [&] {
                json v = driver_.command("POST", "/element", {{"using", "css selector"}, {"value", css}});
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
        json v = driver_.command("POST", "/element/" + id + "/click");
        ASSERT_TRUE(v.is_null()) << css << ": " << v.dump();
    }

    // A page expression's value (synchronous script).
    json eval(const std::string& expression) {
        return driver_.command("POST", "/execute/sync",
                               {{"script", "return " + expression + ";"}, {"args", json::array()}});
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
        json v = driver_.command("POST", "/actions",
                                 {{"actions", json::array({{{"type", "key"}, {"id", "teclado"}, {"actions", steps}}})}});
        ASSERT_TRUE(v.is_null()) << v.dump();
        driver_.command("DELETE", "/actions");
    }

    // The page as the window shows it, written to <build>/artifacts/<name>.
    void picture(const std::string& name) {
        json v = driver_.command("GET", "/screenshot");
        ASSERT_TRUE(v.is_string()) << v.dump();
        gsize n = 0;
        guchar* png = g_base64_decode(v.get<std::string>().c_str(), &n);
        fs::create_directories(build_ / "artifacts");
        std::ofstream(build_ / "artifacts" / name, std::ios::binary).write(reinterpret_cast<char*>(png), std::streamsize(n));
        g_free(png);
        EXPECT_GT(n, 1000u) << name;
    }

    // --- the tray menu on the bus ---

    std::vector<std::string> tray_labels() const { return tray_.action_labels(); }
    void click_tray(const std::string& label) const { tray_.click(label); }

    WebDriver driver_;
    TrayHost tray_;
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
    end_capture();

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
    ASSERT_TRUE(wait_for([&] { return marks("atajo") >= 2u; }, 10s)) << crono();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(marks("atajo"), 2u) << crono();
    end_capture();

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
    end_capture();
    // Rebuilding the tray menu for the new language must not touch freed widgets.
    EXPECT_EQ(driver_log().find("CRITICAL"), std::string::npos) << driver_log();
}

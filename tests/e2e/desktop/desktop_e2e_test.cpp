// The real application as a desktop tool, under Xvfb in a private D-Bus
// session: the capture shortcut and a second launch with --capture reach the
// capture request once, with the countdown centred on the display under the
// pointer; the shortcut follows the settings changed from the main page; the
// tray's state and quit actions end the process with status 0.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/tray_host.hpp"
#include "test_support/webdriver.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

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
    for (const TopLevel& w : top_level_windows(dpy)) {
        const XWindowAttributes& a = w.attributes;
        if (!w.title.starts_with("Quilmark") || a.map_state != IsViewable) continue;
        const bool wanted = min_width > 0 ? a.width >= min_width : a.width == 132 && a.height == 132;
        if (wanted) out.push_back({a.x, a.y, a.width, a.height});
    }
    XCloseDisplay(dpy);
    return out;
}

std::vector<Geometry> countdowns_shown() { return shown_windows(0); }

class DesktopRun : public AppInPrivateFolders {
protected:
    DesktopRun() : AppInPrivateFolders("qm-desk-") {}

    int second_launch(const std::string& arg) {
        return run_to_end({(build_ / "quilmark").string(), arg}, root_ / "second.err", 15s);
    }

    // After a trigger at `t0`: the countdown shows at `where`, stays about
    // three seconds and hides.
    void expect_countdown(Geometry where, std::chrono::steady_clock::time_point t0) {
        ASSERT_TRUE(wait_for([] { return !countdowns_shown().empty(); }, 10s));
        EXPECT_EQ(countdowns_shown(), std::vector<Geometry>{where});
        ASSERT_TRUE(wait_for([] { return countdowns_shown().empty(); }, 10s));
        // One countdown, not two in a row; a busy machine may show and hide
        // it late, so the upper bound stays below two countdowns.
        const auto shown_for = std::chrono::steady_clock::now() - t0;
        EXPECT_GT(shown_for, 2500ms);
        EXPECT_LT(shown_for, 5900ms);
    }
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

    // Once the capture that the countdown handed on has ended, the next
    // press is taken.
    end_capture();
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
        if (HasFatalFailure()) return;
        wrapper_ = write_status_wrapper();
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
    }
    void start_driven() {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        driver_.open_session(wrapper_, {"--crono"});
    }
    // Runs `body` in the main page; `call(name, args)` answers {ok} or {err}.
    json page(const std::string& body) {
        return driver_.run_in_page(body);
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
    WebDriver driver_;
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
    end_capture();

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

// The session's indicator host played by this test (see TrayHost).
class TrayOnTheBus : public DesktopRun {
protected:
    void SetUp() override {
        DesktopRun::SetUp();
        if (!HasFatalFailure()) tray_.hold();
    }
    std::optional<std::vector<TrayItem>> published() const { return tray_.published(); }
    void click(int id) const { tray_.click(id); }

    TrayHost tray_;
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
        std::optional<std::vector<TrayItem>> menu;
        ASSERT_TRUE(wait_for([&] { return (menu = published()) && menu->size() == 7; }, 10s)) << c.language;
        const std::vector<TrayItem>& m = *menu;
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

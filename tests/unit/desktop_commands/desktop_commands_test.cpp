// The shortcut and tray commands that need no display: their answers,
// use_win_shift_s's rules, the tray menu's language, argument errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/shortcut_commands.hpp"
#include "commands/tray_commands.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
using namespace quilmark::commands;
namespace fs = std::filesystem;

namespace {

// Each test gets a throwaway config folder, an AppState with default settings, and a Registry
// holding the shortcut and tray commands registered with version 0.2.38.
class DesktopCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qm-desktop-cmd-" + paths::new_uuid());
        fs::create_directories(root_);
        // Config writes land under root_. saved() looks in paths::config_dir(), and the save-error
        // test below points this variable at a plain file to make saving fail.
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        state_ = std::make_unique<AppState>(root_ / "work", Settings::defaults());
        syncs_ = 0;
        // Counts every request to re-sync global shortcuts, so a test can tell whether a command
        // asked for one.
        hooks_.sync_global_shortcuts = [this] { ++syncs_; };
        register_shortcut_commands(registry_, hooks_);
        register_tray_commands(registry_, "0.2.38");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Changes the settings under their lock, the way a command's handler would find them.
    void set(const std::function<void(Settings&)>& change) {
        std::unique_lock lock(state_->settings.lock);
        change(state_->settings.value);
    }
    bool saved() { return fs::exists(paths::config_dir() / "settings.json"); }

    // Runs one command; "ok:<json>" or "err:<text>".
    std::string call(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
        Call c;
        c.name = name;
        c.payload = std::move(payload);
        c.state = state_.get();
        std::string out = "unanswered";
        // The third argument runs each task it is handed at once, on this thread, so an answer
        // given through it is already in out when dispatch returns.
        bool handled = registry_.dispatch(
            std::move(c), [&](Result<Reply> r) { out = r ? "ok:" + r->body : "err:" + r.error().display(); },
            [](std::function<void()> task) { task(); });
        return handled ? out : "not handled";
    }

    fs::path root_;
    std::unique_ptr<AppState> state_;
    SettingsHooks hooks_;
    Registry registry_;
    int syncs_ = 0;
};

// The refusal shared by every unsupported case below.
const std::string kUnsupported = "err:This feature is not available on this platform";

}  // namespace

TEST_F(DesktopCommands, StatusAnswersKeepTheirKeyOrder) {
    // Comparing whole strings also pins down the order of the keys.
    EXPECT_EQ(call("shortcut_status"), R"(ok:{"capture":false,"printScreen":false,"winShiftS":false})");
    {
        std::unique_lock lock(state_->shortcut_state.lock);
        state_->shortcut_state.value = ShortcutStatus{true, false, true};
    }
    set([](Settings& s) { s.print_screen_capture = true; });
    EXPECT_EQ(call("shortcut_status"), R"(ok:{"capture":true,"printScreen":false,"winShiftS":true})");
    // Wanted but not registered (refused): enabled without being active.
    EXPECT_EQ(call("print_screen_state"), R"(ok:{"enabled":true,"active":false,"takenByWindows":true})");

    set([](Settings& s) { s.capture_shortcut = "Alt+KeyQ"; });
    // The version is the one passed to register_tray_commands, and the shortcut is the current
    // setting.
    EXPECT_EQ(call("tray_menu_state"), R"(ok:{"version":"0.2.38","captureShortcut":"Alt+KeyQ"})");
}

TEST_F(DesktopCommands, UsePrintScreenIsNeverAvailable) {
    EXPECT_EQ(call("use_print_screen", {{"enabled", true}}), kUnsupported);
    EXPECT_EQ(call("use_print_screen", {{"enabled", false}}), kUnsupported);
    EXPECT_EQ(call("use_print_screen"), "err:command use_print_screen missing required key enabled");
    // A refused command changes no setting and writes no settings file.
    EXPECT_EQ(state_->settings.copy(), Settings::defaults());
    EXPECT_FALSE(saved());
}

TEST_F(DesktopCommands, UseWinShiftSNeedsAStoredRestoreTextWithAnS) {
    struct Case {
        bool enabled;
        bool take;
        std::optional<std::string> restore;
        bool accepted;
    } cases[] = {
        {false, true, "s", false},         // turning it off: not offered
        {true, false, std::nullopt, false},  // a fresh install
        {true, false, "S", false},         // a restore text only counts while takeWinShiftS is on
        {true, true, std::nullopt, false},
        {true, true, "xq", false},
        {true, true, "qs", true},
        {true, true, "S", true},
    };
    for (const Case& c : cases) {
        // Each case runs SetUp and TearDown itself, so it starts with its own folder, a new
        // AppState with default settings and a sync count of zero.
        SetUp();
        set([&](Settings& s) {
            s.take_win_shift_s = c.take;
            s.disabled_hotkeys_restore = c.restore;
        });
        const Settings before = state_->settings.copy();
        std::string answer = call("use_win_shift_s", {{"enabled", c.enabled}});
        // Per the table, a call is accepted only when enabling, with takeWinShiftS on and a stored
        // restore text containing s or S. It then syncs once, saves, and the saved file keeps the
        // restore text.
        if (c.accepted) {
            EXPECT_EQ(answer, "ok:true");
            EXPECT_EQ(syncs_, 1);
            EXPECT_TRUE(saved());
            EXPECT_EQ(settings::load_settings().disabled_hotkeys_restore, c.restore);
            EXPECT_TRUE(settings::load_settings().take_win_shift_s);
        } else {
            EXPECT_EQ(answer, kUnsupported) << c.enabled << c.take << c.restore.value_or("-");
            EXPECT_EQ(syncs_, 0);
            EXPECT_FALSE(saved());
            EXPECT_EQ(state_->settings.copy(), before);
        }
        TearDown();
    }
}

TEST_F(DesktopCommands, UseWinShiftSAnswersTheSaveErrorAndKeepsTheChangeInMemory) {
    set([](Settings& s) {
        s.take_win_shift_s = true;
        s.disabled_hotkeys_restore = "s";
    });
    // A plain file stands where the config folder would go, so saving the settings fails.
    std::ofstream(root_ / "blocked") << "x";
    setenv("XDG_CONFIG_HOME", (root_ / "blocked").c_str(), 1);
    std::string answer = call("use_win_shift_s", {{"enabled", true}});
    // rfind at position 0 checks only the prefix. The answer must be an error, but not the
    // unsupported one.
    EXPECT_EQ(answer.rfind("err:", 0), 0u) << answer;
    EXPECT_NE(answer, kUnsupported);
    // The failed save stops before shortcuts are re-synced, yet the setting stays changed in
    // memory.
    EXPECT_EQ(syncs_, 0);
    EXPECT_TRUE(state_->settings.copy().take_win_shift_s);
}

TEST_F(DesktopCommands, TrayMenuFollowsTheLanguageSetting) {
    struct Case {
        Language language;
        const char* capture;
        const char* quit;
    } cases[] = {
        {Language::Es, "Capturar región", "Salir"},
        {Language::En, "Capture Region", "Quit"},
        {Language::ZhCN, "区域截图", "退出"},
    };
    for (const Case& c : cases) {
        set([&](Settings& s) { s.language = c.language; });
        // Seven items: the version line first, the capture label third and quit last, each in the
        // chosen language.
        tray::Menu menu = build_tray_menu(*state_, "0.2.38");
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu[0], tray::MenuItem::item("quilmark-version", "Quilmark · 0.2.38", false));
        EXPECT_EQ(menu[2].label, c.capture);
        EXPECT_EQ(menu[6].label, c.quit);
    }
}

TEST_F(DesktopCommands, TrayCommandArguments) {
    // height must be a JSON number, and a string is refused with a type error even when it holds
    // digits. An unknown action answers null, and a missing action is an argument error.
    EXPECT_EQ(call("resize_tray_menu", {{"height", 240.5}}), "ok:null");
    EXPECT_EQ(call("resize_tray_menu", {{"height", "240"}}),
              "err:invalid args `height` for command `resize_tray_menu`: invalid type: string \"240\", expected f64");
    EXPECT_EQ(call("tray_menu_action", {{"action", "nothing-like-this"}}), "ok:null");
    EXPECT_EQ(call("tray_menu_action"), "err:command tray_menu_action missing required key action");
}

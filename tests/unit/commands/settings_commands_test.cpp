/*
 * Exercises the settings commands against a real AppState whose configuration folder is moved, per
 * test, into a fresh temporary directory through XDG_CONFIG_HOME. Each test copies the stored
 * record, changes some fields, and passes it to set_settings, set_capture_flow or
 * set_ai_output_ratio together with hooks that only count calls or collect emitted ratios. It then
 * checks the returned record, the in-memory record, the counters and the text of settings.json.
 * The fixture seeds a 4:3 ratio and a non-default style, so a test can tell whether those two
 * fields survive a set_settings call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/settings_commands.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
using namespace quilmark::commands;
namespace fs = std::filesystem;

namespace {

class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A new UUID per test keeps repeated or parallel runs from sharing a folder. TearDown
        // removes the whole tree.
        root_ = fs::temp_directory_path() / ("qm-settings-cmd-" + paths::new_uuid());
        fs::create_directories(root_);
        // The overwrite flag 1 replaces the folder left by an earlier test. file_text reads
        // settings.json through paths::config_dir(), so each test reads its own copy under root_.
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        Settings s = Settings::defaults();
        s.ai_output_ratio = "4:3";
        s.ai_style = "stored-style";
        state_ = std::make_unique<AppState>(root_ / "work", s);
        // The hooks only record that they ran. Tests compare syncs_, relabels_ and events_ to tell
        // which side effects a command triggered.
        hooks_.sync_global_shortcuts = [this] { ++syncs_; };
        hooks_.relabel_tray = [this]() -> Status {
            ++relabels_;
            return {};
        };
        hooks_.emit_output_ratio = [this](const std::string& r) { events_.push_back(r); };
    }
    void TearDown() override { fs::remove_all(root_); }

    // Answers an empty string when settings.json does not exist, because the failed stream adds
    // nothing to ss.
    std::string file_text() {
        std::ifstream in(paths::config_dir() / "settings.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Makes the configuration folder impossible to create.
    void break_config_folder() {
        // A regular file stands where the folder should be. Any directory under the new
        // XDG_CONFIG_HOME therefore cannot be created, and saving fails.
        std::ofstream(root_ / "blocked") << "x";
        setenv("XDG_CONFIG_HOME", (root_ / "blocked").c_str(), 1);
    }

    fs::path root_;
    std::unique_ptr<AppState> state_;
    SettingsHooks hooks_;
    int syncs_ = 0;
    int relabels_ = 0;
    std::vector<std::string> events_;
};

}  // namespace

// set_settings ignores the incoming ratio and style and keeps the stored 4:3 and stored-style. A
// theme change alone with retry false neither syncs shortcuts nor relabels the tray.
TEST_F(SettingsCommands, SetSettingsKeepsRatioAndStyleAndWritesThePrettyFile) {
    Settings in = state_->settings.copy();
    in.ai_output_ratio = "16:9";
    in.ai_style = "other";
    in.theme = Theme::Oscuro;
    auto out = set_settings(*state_, in, false, hooks_);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->ai_output_ratio, "4:3");
    EXPECT_EQ(out->ai_style, "stored-style");
    EXPECT_EQ(out->theme, Theme::Oscuro);
    EXPECT_EQ(syncs_, 0);
    EXPECT_EQ(relabels_, 0);
    // The record in memory, the file and get_settings must all agree. The file uses the pretty
    // form, and get_settings uses the compact serialize_settings form.
    EXPECT_EQ(state_->settings.copy(), *out);
    std::string text = file_text();
    EXPECT_EQ(text, settings::serialize_settings_pretty(*out));
    // rfind with position 0 is a starts-with test. The pretty file opens with aiOutputRatio and
    // then aiStyle, using two-space indentation, and it has no trailing newline.
    EXPECT_EQ(text.rfind("{\n  \"aiOutputRatio\": \"4:3\",\n  \"aiStyle\": ", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(get_settings(*state_), settings::serialize_settings(*out));
}

// The third argument true forces a sync even when nothing changed. Otherwise only a changed
// shortcut field triggers one, and an identical second call leaves the count at 3.
TEST_F(SettingsCommands, ShortcutSyncRunsOnRetryOrShortcutChanges) {
    Settings in = state_->settings.copy();
    ASSERT_TRUE(set_settings(*state_, in, true, hooks_));
    EXPECT_EQ(syncs_, 1);
    in.capture_shortcut = "cmdorctrl+shift+2";  // differs only in case
    ASSERT_TRUE(set_settings(*state_, in, false, hooks_));
    // The count rising from 1 to 2 shows that a shortcut differing only in letter case counts as a
    // change.
    EXPECT_EQ(syncs_, 2);
    in.take_win_shift_s = !in.take_win_shift_s;
    ASSERT_TRUE(set_settings(*state_, in, false, hooks_));
    EXPECT_EQ(syncs_, 3);
    ASSERT_TRUE(set_settings(*state_, in, false, hooks_));
    EXPECT_EQ(syncs_, 3);
}

// startWithWindows cannot be honoured here: the record is saved and every
// other change (the tray's language included) is applied before the answer
// Unsupported.
TEST_F(SettingsCommands, StartWithWindowsChangeAppliesEverythingThenAnswersUnsupported) {
    Settings in = state_->settings.copy();
    in.start_with_windows = true;
    in.language = Language::En;
    in.print_screen_capture = true;
    // Changing the language relabels the tray once, and print_screen_capture triggers one shortcut
    // sync. Both still happen even though the call ends in the Unsupported error.
    auto out = set_settings(*state_, in, false, hooks_);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "This feature is not available on this platform");
    EXPECT_EQ(relabels_, 1);
    EXPECT_EQ(syncs_, 1);
    EXPECT_TRUE(state_->settings.copy().start_with_windows);
    EXPECT_EQ(state_->settings.copy().language, Language::En);
    EXPECT_NE(file_text().find("\"startWithWindows\": true"), std::string::npos);
}

TEST_F(SettingsCommands, TrayFailureIsTheAnswerAfterSaving) {
    // A failing tray hook turns the whole call into that error, yet the new language is already
    // stored.
    hooks_.relabel_tray = []() -> Status { return AppError::framework("tray gone"); };
    Settings in = state_->settings.copy();
    in.language = Language::ZhCN;
    auto out = set_settings(*state_, in, false, hooks_);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), AppError::framework("tray gone").display());
    EXPECT_EQ(state_->settings.copy().language, Language::ZhCN);
}

// Once the folder is broken, neither set_settings nor set_ai_output_ratio changes the in-memory
// record, and no ratio event is emitted.
TEST_F(SettingsCommands, FailedSaveLeavesRecordAndFileAlone) {
    Settings before = state_->settings.copy();
    break_config_folder();
    Settings in = before;
    in.theme = Theme::Claro;
    auto out = set_settings(*state_, in, false, hooks_);
    ASSERT_FALSE(out);
    EXPECT_EQ(state_->settings.copy(), before);
    auto ratio = set_ai_output_ratio(*state_, "16:9", hooks_);
    ASSERT_FALSE(ratio);
    EXPECT_EQ(state_->settings.copy().ai_output_ratio, "4:3");
    EXPECT_TRUE(events_.empty());
}

TEST_F(SettingsCommands, CaptureFlowSavesUnderTheLockAndKeepsTheFlowWhenTheSaveFails) {
    ASSERT_TRUE(set_capture_flow(*state_, CaptureFlow::Instant, hooks_));
    EXPECT_NE(file_text().find("\"captureFlow\": \"instant\""), std::string::npos);

    // The save happens while the exclusive lock is held.
    bool held = false;
    // try_lock_shared fails only while someone holds the lock exclusively. If it succeeds, the
    // shared lock is released at once so the command is not blocked. The hook then saves for real,
    // so the file is still written.
    hooks_.save = [&](const Settings& s) -> Status {
        held = !state_->settings.lock.try_lock_shared();
        if (!held) state_->settings.lock.unlock_shared();
        return settings::save_settings(s);
    };
    ASSERT_TRUE(set_capture_flow(*state_, CaptureFlow::Toolbar, hooks_));
    EXPECT_TRUE(held);
    // Clears the override before the folder is broken, so the next call does not run a hook that
    // refers to this test's locals.
    hooks_.save = nullptr;

    break_config_folder();
    auto failed = set_capture_flow(*state_, CaptureFlow::Instant, hooks_);
    EXPECT_FALSE(failed);
    // Unlike set_settings, the new flow stays in memory even though the save failed.
    EXPECT_EQ(state_->settings.copy().capture_flow, CaptureFlow::Instant);
}

TEST_F(SettingsCommands, OutputRatio) {
    // An unsupported ratio is refused before anything is written: no event is emitted and
    // settings.json is never created.
    auto bad = set_ai_output_ratio(*state_, "2:1", hooks_);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "不支持的输出比例");
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(fs::exists(paths::config_dir() / "settings.json"));

    auto ok = set_ai_output_ratio(*state_, "16:9", hooks_);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "16:9");
    EXPECT_EQ(events_, std::vector<std::string>{"16:9"});
    EXPECT_EQ(state_->settings.copy().ai_output_ratio, "16:9");
    EXPECT_NE(file_text().find("\"aiOutputRatio\": \"16:9\""), std::string::npos);
}

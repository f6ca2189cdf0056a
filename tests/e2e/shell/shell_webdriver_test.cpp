// The real application driven from its own main page through WebKitWebDriver
// (automation is allowed only with QUILMARK_AUTOMATION=1).
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"

#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

using test_support::kPageCall;
using test_support::read_file;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The application as the browser of a WebKitWebDriver session, in private
// folders, onboarded.
class Driven : public test_support::AppInPrivateFolders {
protected:
    Driven() : AppInPrivateFolders("qm-wd-") {}

    // The steps run in order: the base set-up first, then the settings file, so the application
    // starts onboarded, then QUILMARK_AUTOMATION in env_ before the driver is spawned and the
    // session opens the application.
    void SetUp() override {
        AppInPrivateFolders::SetUp();
        // After a fatal failure in the base set-up, no settings are written and no process is
        // started.
        if (HasFatalFailure()) return;
        write_settings_text(R"({"onboarded": true})");
        test_support::set_variable(env_, "QUILMARK_AUTOMATION", "1");
        // The driver is a child kept in running_, and it is started before open_session asks it
        // for a session with the quilmark executable as the browser.
        running_.push_back(spawn(driver_.command_line(), {}, true));
        driver_.open_session(build_ / "quilmark", {});
    }

    // Runs `body` (which ends by calling done(value)) in the main page.
    json page(const std::string& body) {
        // An empty result is only recorded as a failure, and it becomes a null json, so the
        // caller's own checks on the shape of the result fail as well.
        auto value = driver_.execute_async(body);
        EXPECT_TRUE(value);
        return value.value_or(json());
    }

    test_support::WebDriver driver_;
};

}  // namespace

TEST_F(Driven, SettingsRoundTripAndRefusalsFromTheMainPage) {
    // kPageCall goes in front of the script and supplies call(). A rejection is turned into
    // {thrown: ...}, so done is called either way.
    json r = page(std::string(kPageCall) + R"(
        (async () => {
          const before = await call('get_settings', {});
          const s = Object.assign({}, before.ok, {theme: 'claro', language: 'en', playSound: true});
          const set = await call('set_settings', {settings: s});
          const after = await call('get_settings', {});
          const unknown = await call('no_such_command', {});
          const missing = await call('set_ai_output_ratio', {});
          const mistyped = await call('set_settings', {settings: s, retryShortcuts: 'yes'});
          return {before, set, after, unknown, missing, mistyped};
        })().then(done, e => done({thrown: String(e)}));
    )");
    // A null from page() or a thrown result stops the test here, before any field is read.
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["set"]["ok"], r["after"]["ok"]);
    EXPECT_EQ(r["after"]["ok"]["theme"], "claro");
    EXPECT_EQ(r["after"]["ok"]["language"], "en");
    // Refusals come back as strings under err, not as exceptions in the page.
    EXPECT_EQ(r["unknown"]["err"], "Command no_such_command not found");
    EXPECT_EQ(r["missing"]["err"], "command set_ai_output_ratio missing required key ratio");
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(r["mistyped"]["err"].get<std::string>().rfind("invalid args `retryShortcuts` for command `set_settings`: ", 0),
              0u)
        << r["mistyped"];

    std::string file = read_file(settings_file());
    json stored = json::parse(file);
    EXPECT_EQ(stored["theme"], "claro");
    std::vector<std::string> keys;
    // ordered_json keeps the keys in file order, while json sorts them, so keys records the order
    // in which they were written.
    auto ordered = nlohmann::ordered_json::parse(file);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want = {"aiOutputRatio", "aiStyle", "autoUpdate", "captureShortcut", "saveDirectory",
                                     "captureFlow", "theme", "language", "copyAfterCapture", "captureCursor",
                                     "playSound", "showMagnifier", "startWithWindows", "captureDelaySeconds",
                                     "hideDesktopIcons", "printScreenCapture", "takeWinShiftS", "onboarded",
                                     "snippingKeyRestore", "disabledHotkeysRestore"};
    EXPECT_EQ(keys, want);
    // The file must start with two-space indentation and aiOutputRatio as its first key.
    EXPECT_EQ(file.rfind("{\n  \"aiOutputRatio\": \"auto\",\n", 0), 0u);
    EXPECT_NE(file.back(), '\n');
}

TEST_F(Driven, SecondLaunchSendsSettingsShownToTheMainPage) {
    json ready = page(R"(
        window.__shown = [];
        window.__QUILMARK__.listen('dornavel://settings-shown', p => window.__shown.push(p));
        done(true);
    )");
    ASSERT_EQ(ready, true);
    pid_t second = spawn({(build_ / "quilmark").string()});
    int st = 0;
    // This waits until the second launch exits; it must exit with status 0.
    ASSERT_EQ(waitpid(second, &st, 0), second);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    json shown;
    // Polls 100 times, 50 ms apart (about 5 s), because the event can reach the page after the
    // second process has ended.
    for (int i = 0; i < 100; ++i) {
        shown = page("done(window.__shown);");
        if (shown.is_array() && !shown.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shown, json::array({"ai"}));
    // The settings view may still be appearing: it shows the asked section.
    json section;
    for (int i = 0; i < 100; ++i) {
        // dataset.section reads the data-section attribute; the result stays null until a main
        // element exists.
        section = page("const m = document.querySelector('main'); done(m ? m.dataset.section : null);");
        if (!section.is_null()) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(section, "ai");
}

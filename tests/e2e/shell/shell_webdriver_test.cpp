// The real application driven from its own main page through WebKitWebDriver
// (automation is allowed only with QUILMARK_AUTOMATION=1).
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "paths/paths.hpp"

extern char** environ;
namespace fs = std::filesystem;
using test_support::read_file;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class Driven : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/harness";
        build_ = std::getenv("QUILMARK_BUILD_DIR");
        root_ = fs::temp_directory_path() / ("qm-wd-" + quilmark::paths::new_uuid());
        for (const char* d : {"config/com.halvo.dornavel", "data", "tmp"}) fs::create_directories(root_ / d);
        fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(settings_file()) << R"({"onboarded": true})";
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("TMPDIR="))
                env_.emplace_back(v);
        }
        env_.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
        env_.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env_.push_back("TMPDIR=" + (root_ / "tmp").string());
        env_.push_back("QUILMARK_AUTOMATION=1");

        port_ = 20000 + int(std::random_device{}() % 20000);
        driver_ = spawn({"WebKitWebDriver", "--port=" + std::to_string(port_)}, true);
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        http_->set_read_timeout(60, 0);
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up = bool(http_->Get("/status"));
            if (!up) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(up);
        json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", (build_ / "quilmark").string()}, {"args", json::array()}}}}}}}};
        auto r = http_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "driver did not answer";
        json body = json::parse(r->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << r->body;
        session_ = body["value"]["sessionId"];
    }
    void TearDown() override {
        if (driver_ > 0) {
            kill(-driver_, SIGTERM);
            int st = 0;
            waitpid(driver_, &st, 0);
        }
        fs::remove_all(root_);
    }
    fs::path settings_file() { return root_ / "config" / "com.halvo.dornavel" / "settings.json"; }

    pid_t spawn(std::vector<std::string> args, bool own_group) {
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (own_group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, args[0].c_str(), nullptr, &attr, argv.data(), envp.data()), 0);
        posix_spawnattr_destroy(&attr);
        return pid;
    }

    // Runs `body` (which ends by calling done(value)) in the main page.
    json page(const std::string& body) {
        json req = {{"script", "const done = arguments[arguments.length - 1];" + body}, {"args", json::array()}};
        auto r = http_->Post("/session/" + session_ + "/execute/async", req.dump(), "application/json");
        EXPECT_TRUE(r);
        return r ? json::parse(r->body)["value"] : json();
    }

    fs::path build_, root_;
    std::vector<std::string> env_;
    int port_ = 0;
    pid_t driver_ = -1;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

const char* kInvoke =
    "const call = (n, a) => window.__QUILMARK__.invoke(n, a).then(v => ({ok: v}), e => ({err: String(e)}));";

}  // namespace

TEST_F(Driven, SettingsRoundTripAndRefusalsFromTheMainPage) {
    json r = page(std::string(kInvoke) + R"(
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
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["set"]["ok"], r["after"]["ok"]);
    EXPECT_EQ(r["after"]["ok"]["theme"], "claro");
    EXPECT_EQ(r["after"]["ok"]["language"], "en");
    EXPECT_EQ(r["unknown"]["err"], "Command no_such_command not found");
    EXPECT_EQ(r["missing"]["err"], "command set_ai_output_ratio missing required key ratio");
    EXPECT_EQ(r["mistyped"]["err"].get<std::string>().rfind("invalid args `retryShortcuts` for command `set_settings`: ", 0),
              0u)
        << r["mistyped"];

    std::string file = read_file(settings_file());
    json stored = json::parse(file);
    EXPECT_EQ(stored["theme"], "claro");
    std::vector<std::string> keys;
    auto ordered = nlohmann::ordered_json::parse(file);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want = {"aiOutputRatio", "aiStyle", "autoUpdate", "captureShortcut", "saveDirectory",
                                     "captureFlow", "theme", "language", "copyAfterCapture", "captureCursor",
                                     "playSound", "showMagnifier", "startWithWindows", "captureDelaySeconds",
                                     "hideDesktopIcons", "printScreenCapture", "takeWinShiftS", "onboarded",
                                     "snippingKeyRestore", "disabledHotkeysRestore"};
    EXPECT_EQ(keys, want);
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
    pid_t second = spawn({(build_ / "quilmark").string()}, false);
    int st = 0;
    ASSERT_EQ(waitpid(second, &st, 0), second);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    json shown;
    for (int i = 0; i < 100; ++i) {
        shown = page("done(window.__shown);");
        if (shown.is_array() && !shown.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(shown, json::array({"ai"}));
    EXPECT_EQ(page("done(document.querySelector('main').dataset.section);"), "ai");
}

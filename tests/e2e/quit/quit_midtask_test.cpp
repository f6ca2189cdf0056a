// Quitting, from the tray and with quit_app, while a task holds on: the
// update task's style sync waiting for a slow service, and a Google sign-in
// waiting for a browser that never comes back. The process ends promptly
// with status 0, and nothing runs on after the application is gone.
#include <gtest/gtest.h>

#include "fakes/fake_auth.hpp"
#include "fakes/fake_service.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/processes.hpp"
#include "test_support/tray_host.hpp"
#include "test_support/webdriver.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

enum class Task { StyleSync, GoogleSignIn };
enum class Quit { Tray, Command };

class QuitMidTask : public AppInPrivateFolders {
protected:
    QuitMidTask() : AppInPrivateFolders("qm-quit-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        // The application's exit status, written when it ends.
        wrapper_ = write_status_wrapper();
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "0");
        set_variable(env_, "QUILMARK_AI_SERVICE_URL", service_.base_url());
        set_variable(env_, "QUILMARK_AUTH_BASE_URL", auth_.base_url());
        set_variable(env_, "QUILMARK_AUTH_PROJECT_REF", quilmark::fakes::FakeAuth::kRef);
        set_variable(env_, "QUILMARK_AUTH_PUBLISHABLE_KEY", quilmark::fakes::FakeAuth::kKey);
        write_settings({{"onboarded", true}, {"autoUpdate", false}});
        // The desktop's browser only notes the address it was given.
        const fs::path browser = root_ / "browser";
        std::ofstream(browser) << "#!/bin/sh\necho \"$1\" > '" << (root_ / "opened").string() << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        fs::create_directories(root_ / "data" / "applications");
        std::ofstream(root_ / "data" / "applications" / "qm-quit-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root_ / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=qm-quit-browser.desktop\n"
               "x-scheme-handler/https=qm-quit-browser.desktop\n";
        tray_.hold();
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }

    void start() {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(wrapper_, {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << read_file(root_ / "driver.err");
    }
    // Runs `body` in the main page without waiting for it.
    void page_later(const std::string& body) {
        driver_.execute_async(std::string(kPageCall) + body + "; done(null);");
    }
    // Starts the task and waits until it is held where the test wants it.
    void hold(Task task) {
        if (task == Task::StyleSync) {
            service_.delay(10s);
            page_later("call('check_updates', {})");
            ASSERT_TRUE(wait_for([&] { return !service_.received("/v1/content/styles").empty(); }, 15s));
        } else {
            page_later("call('auth_google_sign_in', {attemptId: '0123456789abcdef0123456789abcdef'})");
            ASSERT_TRUE(wait_for([&] { return read_file(root_ / "opened").find("/authorize?") != std::string::npos; },
                                 15s));
        }
    }
    void quit(Quit how) {
        if (how == Quit::Command) {
            page_later("call('quit_app', {})");
            return;
        }
        std::optional<std::vector<TrayItem>> menu;
        ASSERT_TRUE(wait_for([&] { return (menu = tray_.published()) && menu->size() == 7; }, 10s));
        tray_.click((*menu)[6].id);
    }

    fs::path wrapper_;
    WebDriver driver_;
    TrayHost tray_;
    quilmark::fakes::FakeService service_;
    quilmark::fakes::FakeAuth auth_;
};

TEST_F(QuitMidTask, EndsPromptlyWithStatusZeroWhateverIsRunning) {
    struct Case {
        Task task;
        Quit how;
        const char* name;
    } cases[] = {
        {Task::StyleSync, Quit::Tray, "style sync, tray"},
        {Task::StyleSync, Quit::Command, "style sync, quit_app"},
        {Task::GoogleSignIn, Quit::Tray, "Google sign-in, tray"},
        {Task::GoogleSignIn, Quit::Command, "Google sign-in, quit_app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "status");
        fs::remove(root_ / "opened");
        fs::remove(crono_log());
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(hold(c.task));
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(quit(c.how));
        // The goal is two seconds; the bound leaves room for a loaded machine
        // and a sanitized build, far below the held task's own time.
        const bool ended = wait_for([&] { return !read_file(root_ / "status").empty(); }, 6s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        const std::string log = read_file(root_ / "driver.err");
        EXPECT_TRUE(ended) << "still running " << took.count() << " ms after the quit\n" << log;
        EXPECT_EQ(read_file(root_ / "status"), "0\n") << log;
        // Every task ended before the application went (nothing was left
        // running, nothing touched freed memory).
        EXPECT_EQ(log.find("tasks still running"), std::string::npos) << log;
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
        driver_.end_session();
        for (pid_t p : running_) stop(p);
        running_.clear();
        service_.delay(0ms);
    }
}

}  // namespace

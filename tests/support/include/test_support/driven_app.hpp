#pragma once
// The real application in private folders, started and driven by
// WebKitWebDriver: its pages' commands called from a test, their elements
// found and clicked, its windows switched between by page, and pictures of
// them written to <build>/artifacts/.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/processes.hpp"
#include "test_support/webdriver.hpp"

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class DrivenApp : public AppInPrivateFolders {
protected:
    explicit DrivenApp(std::string prefix) : AppInPrivateFolders(std::move(prefix)) {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }

    std::string driver_log() const { return read_file(root_ / "driver.err"); }

    // Starts the driver and a session whose browser is the application with
    // --crono and `args`, and waits for its main page; the main window is
    // then the current one.
    void start_driven(std::vector<std::string> args = {}) {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        args.insert(args.begin(), "--crono");
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", args));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; },
                             std::chrono::seconds(30)))
            << driver_log();
        nlohmann::json handle = driver_.command("GET", "/window");
        if (handle.is_string()) main_ = handle.get<std::string>();
    }

    // Ends the session and every process the test started, and waits until
    // the application has let go of its name on the session bus: a start
    // before that would hand its command line over to the ending instance.
    // Forgets the timing log.
    void end_driven() {
        driver_.end_session();
        for (pid_t p : running_) stop(p);
        running_.clear();
        ASSERT_TRUE(wait_for([] { return app_name_free(); }, std::chrono::seconds(20)))
            << "the application still holds its name";
        std::filesystem::remove(crono_log());
    }

    // end_driven, then starts the application again.
    void restart_driven(std::vector<std::string> args = {}) {
        ASSERT_NO_FATAL_FAILURE(end_driven());
        start_driven(std::move(args));
    }

    // Whether no process owns the application's name on the session bus.
    static bool app_name_free() {
        return command_output("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.NameHasOwner com.halvo.dornavel 2>/dev/null")
                   .find("(false,)") != std::string::npos;
    }

    // One of the application's commands called from the current page:
    // {"ok": value} or {"err": text}.
    nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        auto v = driver_.execute_async(std::string(kPageCall) + "call(" + nlohmann::json(name).dump() + ", " +
                                       args.dump() + ").then(done);");
        return v.value_or(nlohmann::json{{"err", "no answer"}});
    }

    // The value of a script expression in the current page.
    nlohmann::json eval(const std::string& expression) {
        return driver_.command("POST", "/execute/sync",
                               {{"script", "return " + expression + ";"}, {"args", nlohmann::json::array()}});
    }

    // The driver's id of the first element `css` finds in the current page,
    // waiting up to `limit` for one; empty when none came.
    std::string element(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string id;
        wait_for(
            [&] {
                nlohmann::json v = driver_.command("POST", "/element", {{"using", "css selector"}, {"value", css}});
                if (!v.is_object() || v.contains("error") || v.empty()) return false;
                id = v.begin().value().get<std::string>();
                return true;
            },
            limit);
        return id;
    }

    // A click on the element `css` finds, as the driver makes it; answers
    // the driver's answer (null when the click went through).
    nlohmann::json click(const std::string& css) {
        const std::string id = element(css);
        if (id.empty()) {
            ADD_FAILURE() << "no element " << css;
            return nlohmann::json{{"error", "no element " + css}};
        }
        return driver_.command("POST", "/element/" + id + "/click");
    }

    // Types `text` into the element `css` finds.
    void type(const std::string& css, const std::string& text) {
        const std::string id = element(css);
        ASSERT_FALSE(id.empty()) << css;
        driver_.command("POST", "/element/" + id + "/value", {{"text", text}});
    }

    // Switches to the window whose page address contains `page`, waiting for
    // it to appear; false when none does.
    bool switch_to(const std::string& page, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for([&] { return windows_with(page, true) > 0; }, limit);
    }

    // How many windows show a page whose address contains `page`; the main
    // window is the current one afterwards.
    size_t windows_showing(const std::string& page) {
        const size_t n = windows_with(page, false);
        driver_.command("POST", "/window", {{"handle", main_}});
        return n;
    }

    // A picture of the current window, kept as <build>/artifacts/`name`.
    void picture(const std::string& name) {
        nlohmann::json v = driver_.command("GET", "/screenshot");
        ASSERT_TRUE(v.is_string()) << v.dump();
        gsize n = 0;
        guchar* png = g_base64_decode(v.get<std::string>().c_str(), &n);
        std::filesystem::create_directories(build_ / "artifacts");
        std::ofstream(build_ / "artifacts" / name, std::ios::binary)
            .write(reinterpret_cast<char*>(png), std::streamsize(n));
        g_free(png);
        EXPECT_GT(n, 1000u) << name;
    }

    WebDriver driver_;
    std::string main_;  // the main window's handle

private:
    // Counts the windows whose page address contains `page`; with
    // `stay_on_first` the first of them stays the current window.
    size_t windows_with(const std::string& page, bool stay_on_first) {
        size_t n = 0;
        nlohmann::json handles = driver_.command("GET", "/window/handles");
        if (!handles.is_array()) return 0;
        for (const auto& h : handles) {
            driver_.command("POST", "/window", {{"handle", h}});
            nlohmann::json url = driver_.command("GET", "/url");
            if (url.is_string() && url.get<std::string>().find(page) != std::string::npos) {
                if (stay_on_first) return 1;
                ++n;
            }
        }
        return n;
    }
};

}  // namespace test_support

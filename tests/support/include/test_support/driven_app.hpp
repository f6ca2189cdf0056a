#pragma once
// The real application in private folders, started as the browser of a
// WebKitWebDriver session: commands are called from its main page, and the
// page windows it opens are found and driven through the session.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace test_support {

// Everything `command` writes to its standard output.
inline std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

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

    // Starts the driver and the application under it, and waits for its
    // main page.
    void start_driven() {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; },
                             std::chrono::seconds(30)))
            << driver_log();
        main_ = driver_.command("GET", "/window").get<std::string>();
    }

    // One of the application's commands, called from the main page:
    // {ok: value} or {err: text}.
    nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        auto v = driver_.execute_async(std::string(kPageCall) + "call(" + nlohmann::json(name).dump() + ", " +
                                       args.dump() + ").then(done);");
        return v.value_or(nlohmann::json{{"err", "no answer"}});
    }

    // A script expression evaluated in the current window.
    nlohmann::json eval(const std::string& expression) {
        return driver_.command("POST", "/execute/sync",
                               {{"script", "return " + expression + ";"}, {"args", nlohmann::json::array()}});
    }

    // Switches to the first window whose page address contains `page`,
    // waiting for one to appear; false when none does.
    bool switch_to(const std::string& page, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for(
            [&] {
                nlohmann::json handles = driver_.command("GET", "/window/handles");
                if (!handles.is_array()) return false;
                for (const auto& h : handles) {
                    driver_.command("POST", "/window", {{"handle", h}});
                    nlohmann::json url = driver_.command("GET", "/url");
                    if (url.is_string() && url.get<std::string>().find(page) != std::string::npos) return true;
                }
                return false;
            },
            limit);
    }

    // How many windows show a page whose address contains `page`; the main
    // window is current again afterwards.
    size_t windows_showing(const std::string& page) {
        size_t n = 0;
        nlohmann::json handles = driver_.command("GET", "/window/handles");
        if (handles.is_array())
            for (const auto& h : handles) {
                driver_.command("POST", "/window", {{"handle", h}});
                nlohmann::json url = driver_.command("GET", "/url");
                if (url.is_string() && url.get<std::string>().find(page) != std::string::npos) ++n;
            }
        driver_.command("POST", "/window", {{"handle", main_}});
        return n;
    }

    // Clicks the first element of the current window that `css` selects, as
    // the driver does: with the pointer, at the element's centre.
    void click(const std::string& css) {
        nlohmann::json found = driver_.command("POST", "/element", {{"using", "css selector"}, {"value", css}});
        ASSERT_TRUE(found.is_object() && !found.contains("error") && !found.empty()) << css << found.dump();
        nlohmann::json v =
            driver_.command("POST", "/element/" + found.begin().value().get<std::string>() + "/click");
        ASSERT_FALSE(v.is_object() && v.contains("error")) << css << v.dump();
    }

    WebDriver driver_;
    std::string main_;
};

}  // namespace test_support

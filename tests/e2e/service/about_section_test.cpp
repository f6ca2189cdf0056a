// The About section of the real main window follows the update task
// (checking, current, error) and the style sync button; select_style saves
// aiStyle. The service is a local fake on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_service.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Builds one catalog entry as the fake service returns it: the name is the id in both languages,
// and the profiles are derived from the id, so "warm" gets "single_warm" and "multi_warm".
json style(const std::string& id, unsigned revision) {
    return {{"id", id},
            {"revision", revision},
            {"name", {{"en", id}, {"zh-CN", id}}},
            {"single_profile", "single_" + id},
            {"multi_profile", "multi_" + id},
            {"default_ratio", "auto"}};
}

class AboutSection : public AppInPrivateFolders {
protected:
    AboutSection() : AppInPrivateFolders("qm-about-") {}

    // The app is started only after the base folders exist and the environment points at the fake
    // service. The app is then opened through the driver session with --crono and --settings.
    void SetUp() override {
        AppInPrivateFolders::SetUp();
        // If the base SetUp failed fatally, the private folders cannot be relied on, so nothing
        // else is started.
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        set_variable(env_, "QUILMARK_AI_SERVICE_URL", fake_.base_url() + "/");
        set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "0");
        // No hourly task: every task of this test is asked for.
        write_settings({{"onboarded", true}, {"autoUpdate", false}, {"language", "zh-CN"}});
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono", "--settings"}));
        // The crono mark "pagina-lista main" tells the test that the main page has loaded and can
        // be driven. Until then, eval and call would reach no page.
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << read_file(root_ / "driver.err");
    }
    void TearDown() override {
        // The driver session is ended before the base TearDown runs.
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }

    json eval(const std::string& expression) {
        // The expression is wrapped in "return …;", so only a single expression (not statements)
        // yields a value here.
        return driver_.command("POST", "/execute/sync",
                               {{"script", "return " + expression + ";"}, {"args", json::array()}});
    }
    // One command of the application called from the page: {ok} or {err}.
    json call(const std::string& name, const json& args = json::object()) {
        // The command name is JSON-encoded so that any quotes in it stay inside the generated
        // script's string literal.
        auto v = driver_.execute_async(std::string(kPageCall) + "call(" + json(name).dump() + ", " + args.dump() +
                                       ").then(done);");
        // With no answer, the result becomes an {"err"} object, so callers can index ["ok"] or
        // ["err"] without checking for an empty optional.
        return v.value_or(json{{"err", "no answer"}});
    }
    bool click(const std::string& css) {
        // Returns false when no element matches, so wait_for can retry a click until the element
        // appears.
        return eval("(() => { const e = document.querySelector(" + json(css).dump() +
                    "); if (!e) return false; e.click(); return true; })()") == json(true);
    }
    std::string status_line() {
        // The "|| {}" turns a missing status element into undefined, which is not a string. A
        // missing line and an empty line therefore both read as "".
        json v = eval("(document.querySelector('main[data-section=\"about\"] [role=status]') || {}).textContent");
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    bool shows(const std::string& text, std::chrono::milliseconds limit = 10s) {
        // Polls until the status text matches exactly; partial text never counts.
        return wait_for([&] { return status_line() == text; }, limit);
    }
    fs::path data_dir() const { return root_ / "data" / "com.halvo.dornavel"; }

    quilmark::fakes::FakeService fake_;
    WebDriver driver_;
};

TEST_F(AboutSection, ShowsEachStateOfTheUpdateTaskAndTheSync) {
    ASSERT_TRUE(wait_for([&] { return click("[data-seccion=\"about\"]"); }, 10s));
    ASSERT_TRUE(wait_for([&] { return eval("document.querySelector('main[data-section=\"about\"]') !== null") == json(true); }, 5s));
    eval("(() => { window.__phases = []; window.__QUILMARK__.listen('quilmark://update-status',"
         " (p) => window.__phases.push(p.phase)); return true; })()");
    // Before any task: no status line.
    EXPECT_EQ(call("update_status")["ok"], json({{"phase", ""}, {"message", ""}, {"version", ""}}));
    EXPECT_EQ(status_line(), "");

    // Checking, while the service takes its time; then current.
    fake_.answer_styles({200, json{{"version", 4}, {"styles", {style("minimal", 1)}}}.dump()});
    // The 2.5 s delay keeps the first task in "checking" long enough for the 2 s check below and
    // for the second call at 426 to meet it still running.
    fake_.delay(2500ms);
    json first = call("check_updates");
    EXPECT_EQ(first["ok"]["phase"], "checking") << first.dump();
    EXPECT_TRUE(shows("正在同步风格并检查软件更新", 2s)) << status_line();
    EXPECT_EQ(call("check_updates")["ok"]["phase"], "checking");  // one task at a time
    EXPECT_TRUE(shows("风格内容已同步")) << status_line();
    // One request for both calls proves the second call joined the running task instead of
    // starting another.
    EXPECT_EQ(fake_.received("/v1/content/styles").size(), 1u);
    // The listener was installed before any task, so this lists every update-status phase event in
    // order.
    EXPECT_EQ(eval("window.__phases"), json({"checking", "checking", "current"}));
    // Later tasks get immediate answers again.
    fake_.delay(0ms);

    // A failing service: error, and the flag is cleared for the next task.
    fake_.answer_styles({503, "{}"});
    (void)call("check_updates");
    EXPECT_TRUE(shows("风格同步失败，已有风格仍可使用")) << status_line();
    EXPECT_EQ(call("update_status")["ok"]["phase"], "error");
    // The events accumulate, so this single failing task appends its three events after the first
    // three.
    EXPECT_EQ(eval("window.__phases"), json({"checking", "checking", "current", "checking", "checking", "error"}));
    fake_.answer_styles({200, json{{"version", 4}, {"styles", {style("minimal", 1)}}}.dump()});
    (void)call("check_updates");
    EXPECT_TRUE(shows("风格内容已同步")) << status_line();

    // The sync button: the synchronised version, kept over later task news.
    const std::string body = json{{"version", 7}, {"styles", {style("minimal", 1), style("warm", 2)}}}.dump();
    fake_.answer_styles({200, body});
    ASSERT_TRUE(click("main[data-section=\"about\"] [data-accion=\"sync\"]"));
    EXPECT_TRUE(shows("已同步风格版本 7")) << status_line();
    // The catalog file holds the service's body byte for byte.
    EXPECT_EQ(read_file(data_dir() / "style-catalog.json"), body);
    fake_.answer_styles({503, "{}"});
    (void)call("check_updates");
    EXPECT_TRUE(wait_for([&] { return call("update_status")["ok"]["phase"] == "error"; }, 10s));
    // The sync button's message stays even though the later task ended in error.
    EXPECT_EQ(status_line(), "已同步风格版本 7");
}

TEST_F(AboutSection, SelectStyleSavesTheStyleOfTheCatalog) {
    eval("(() => { window.__heard = []; for (const e of ['quilmark://styles-changed', 'quilmark://style-selected'])"
         " window.__QUILMARK__.listen(e, (p) => window.__heard.push([e, p])); return true; })()");
    // Before any catalog has been synced, no style can be selected.
    EXPECT_EQ(call("select_style", {{"id", "warm"}})["err"], "请先更新风格");
    fake_.answer_styles({200, json{{"version", 2}, {"styles", {style("minimal", 1), style("warm", 1)}}}.dump()});
    json synced = call("sync_styles");
    ASSERT_EQ(synced["ok"]["version"], 2) << synced.dump();
    // The catalog keeps the service's order, so index 1 is "warm".
    EXPECT_EQ(call("style_catalog")["ok"]["styles"][1]["id"], "warm");
    EXPECT_EQ(call("select_style", {{"id", "warm"}})["ok"], "warm");
    // Parsing with exceptions off keeps an unreadable settings file from throwing here.
    json saved = json::parse(read_file(settings_file()), nullptr, false);
    EXPECT_EQ(saved["aiStyle"], "warm");
    // Two events are expected: styles-changed from sync_styles, then style-selected from
    // select_style.
    EXPECT_TRUE(wait_for([&] { return eval("window.__heard.length") == json(2); }, 5s));
    json heard = eval("window.__heard");
    EXPECT_EQ(heard[0][0], "quilmark://styles-changed");
    EXPECT_EQ(heard[0][1]["version"], 2);
    EXPECT_EQ(heard[1], json({"quilmark://style-selected", "warm"}));
    EXPECT_EQ(call("restart_to_update")["err"], "This feature is not available on this platform");
}

}  // namespace

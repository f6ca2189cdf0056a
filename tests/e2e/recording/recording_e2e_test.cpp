// The real application records a region: its commands from the main page,
// the control and border windows, and a quit while recording that saves the
// movie first and then ends the process with status 0.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/webdriver.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Shown {
    std::string title;
    int x, y, width, height;
};

std::vector<Shown> shown_windows(const std::string& prefix) {
    std::vector<Shown> out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    for (const TopLevel& w : top_level_windows(dpy)) {
        const XWindowAttributes& a = w.attributes;
        if (w.title.starts_with(prefix) && a.map_state == IsViewable)
            out.push_back({w.title, a.x, a.y, a.width, a.height});
    }
    XCloseDisplay(dpy);
    return out;
}

class RecordingApp : public AppInPrivateFolders {
protected:
    RecordingApp() : AppInPrivateFolders("qm-rec-e2e-") {}
    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        wrapper_ = root_ / "quilmark-status.sh";
        std::ofstream(wrapper_) << "#!/bin/sh\n\"" << (build_ / "quilmark").string() << "\" \"$@\"\necho $? > \""
                                << (root_ / "status").string() << "\"\n";
        fs::permissions(wrapper_, fs::perms::owner_all);
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        write_settings({{"onboarded", true}, {"saveDirectory", (root_ / "saved").string()}, {"captureCursor", false}});
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        driver_.open_session(wrapper_, {});
    }
    json page(const std::string& body) {
        return driver_
            .execute_async(std::string(kPageCall) + "(async () => {" + body +
                           "})().then(done, e => done({thrown: String(e)}));")
            .value_or(json());
    }
    json call(const std::string& name, const json& args) {
        return page("return await call('" + name + "', " + args.dump() + ");");
    }
    std::string phase() {
        json s = call("recording_status", json::object());
        return s.contains("ok") && s["ok"].is_object() ? s["ok"]["phase"].get<std::string>() : "";
    }

    fs::path wrapper_;
    WebDriver driver_;
};

}  // namespace

TEST_F(RecordingApp, RefusalsAndCancelWhilePrepared) {
    EXPECT_EQ(call("recording_status", json::object()), (json{{"ok", nullptr}}));
    const json across{{"region", {{"x", 1800}, {"y", 100}, {"width", 300}, {"height", 200}}}};
    EXPECT_EQ(call("recording_prepare", across), (json{{"err", "请选择单块屏幕内的录屏区域"}}));
    const json thin{{"region", {{"x", 100}, {"y", 100}, {"width", 15}, {"height", 400}}}};
    EXPECT_EQ(call("recording_prepare", thin), (json{{"err", "录屏区域至少需要 16×16"}}));
    EXPECT_EQ(call("recording_control", {{"id", "nope"}, {"action", "stop"}}), (json{{"err", "录屏会话已关闭"}}));

    const json region{{"region", {{"x", 2200}, {"y", 300}, {"width", 400}, {"height", 300}}}};
    ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
    json status = call("recording_status", json::object())["ok"];
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status["phase"], "preparing");
    EXPECT_EQ(status["width"], 400);
    EXPECT_EQ(status["height"], 300);
    const std::string id = status["id"];
    // The control bar above the region, centred; four click-through borders.
    ASSERT_TRUE(wait_for([] { return shown_windows("Quilmark Recording Border").size() == 4; }, 10s));
    ASSERT_TRUE(wait_for([] { return shown_windows("Quilmark Recording Controls").size() == 1; }, 10s));
    const Shown bar = shown_windows("Quilmark Recording Controls").front();
    EXPECT_EQ(bar.x, 2200 + (400 - 520) / 2);
    EXPECT_EQ(bar.y, 300 - 144);
    EXPECT_EQ(call("recording_prepare", region), (json{{"err", "请先结束当前录屏"}}));
    EXPECT_EQ(call("recording_control", {{"id", id}, {"action", "pause"}}), (json{{"err", "当前录屏状态不支持此操作"}}));
    EXPECT_EQ(call("recording_control", {{"id", id}, {"action", "stop"}}), (json{{"err", "录屏尚未启动"}}));

    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "cancel"}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("recording_status", json::object()), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([] { return shown_windows("Quilmark Recording").empty(); }, 10s));
}

TEST_F(RecordingApp, QuitWhileRecordingSavesTheMovieThenExits) {
    const json region{{"region", {{"x", 300}, {"y", 300}, {"width", 320}, {"height", 240}}}};
    ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
    const std::string id = call("recording_status", json::object())["ok"]["id"];
    ASSERT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}),
              (json{{"err", "录屏已开始或已关闭"}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "recording"; }, 20s)) << phase();
    // A capture request finds the recording and does nothing.
    std::this_thread::sleep_for(1500ms);
    page("call('quit_app', {}); return true;");
    ASSERT_TRUE(wait_for([&] { return fs::exists(root_ / "status") && !read_file(root_ / "status").empty(); }, 60s));
    EXPECT_EQ(read_file(root_ / "status"), "0\n") << read_file(root_ / "driver.err");
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(root_ / "saved")) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".mp4");
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + saved[0].string() + "'";
    FILE* f = popen(probe.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    pclose(f);
    EXPECT_NEAR(std::atof(line), 1.5, 0.6);
}

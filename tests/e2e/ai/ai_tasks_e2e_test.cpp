// The AI road in the real application: a capture submitted from its overlay
// becomes a task that the local fake service completes; its result is
// copied, read and its original opened; a failed job is retried; a task
// still processing cannot be deleted; a signed-out submission is refused;
// and tasks left processing by a killed application are resumed at the
// next start.
#include <gtest/gtest.h>

#include "encode/png.hpp"
#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/fake_services.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
// After the HTTP clients, whose names Xlib's macros would clash with.
#include "test_support/screen_pattern.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::AiJobPlan;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using quilmark::fakes::FakeAuth;

namespace {

const json kRegion = {{"x", 2100}, {"y", 200}, {"width", 300}, {"height", 200}};

std::optional<quilmark::RgbaImage> decode(const std::string& bytes) {
    auto image = quilmark::encode::png::decode_png(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

class AiRoad : public DrivenApp {
protected:
    AiRoad() : DrivenApp("qm-ai-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        use_fake_services(env_, auth_, ai_);
        write_settings({{"onboarded", true}, {"language", "es"}, {"autoUpdate", false},
                        {"saveDirectory", (root_ / "saved").string()}});
        install_fake_opener();
        clear_kept_session();
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        paint_pattern(dpy_);
    }
    void TearDown() override {
        DrivenApp::TearDown();
        clear_kept_session();
        if (dpy_) {
            clear_root(dpy_);
            XCloseDisplay(dpy_);
        }
        ai_.stop();
    }

    // The desktop's default application for PNG files: notes what it was
    // asked to open.
    void install_fake_opener() {
        const fs::path script = root_ / "fake-opener";
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << (root_ / "opened").string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root_ / "data" / "applications");
        std::ofstream(root_ / "data" / "applications" / "qm-fake-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=" << script.string()
            << " %u\nMimeType=image/png;\nNoDisplay=true\n";
        std::ofstream(root_ / "config" / "mimeapps.list") << "[Default Applications]\nimage/png=qm-fake-opener.desktop\n";
    }

    fs::path ai_dir() const { return root_ / "data" / "com.halvo.dornavel" / "ai"; }

    // Commands from the main page, whichever window is current.
    json main_call(const std::string& name, const json& args = json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        return call(name, args);
    }

    void sign_in() { sign_up_and_in([this](const std::string& n, const json& a) { return main_call(n, a); }, auth_); }

    // A capture started as the shortcut does, once its overlays are shown;
    // the left overlay is the current window afterwards. Its generation.
    uint64_t capture() {
        // The region lies on the second display: both overlays (and so both
        // frozen pictures) are there before anything is submitted.
        const size_t shown = marks("mostrada-0"), shown_right = marks("mostrada-1");
        EXPECT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        EXPECT_TRUE(wait_for([&] { return marks("mostrada-0") > shown && marks("mostrada-1") > shown_right; }, 60s))
            << crono();
        EXPECT_TRUE(switch_to("overlay.html?monitor=0", 20s));
        json boot = call("overlay_bootstrap", {{"monitorId", 0}});
        EXPECT_TRUE(boot.contains("ok")) << boot.dump();
        return boot.contains("ok") ? boot["ok"]["generation"].get<uint64_t>() : 0;
    }
    // submit_ai_task from the current (overlay) page.
    json submit(uint64_t generation, bool layers = false) {
        json args = {{"region", kRegion}, {"generation", generation}, {"annotations", json::array()}};
        if (layers) args["layerDecomposition"] = true;
        return call("submit_ai_task", args);
    }

    // ai_result_bytes as the page receives it, byte for byte.
    std::string result_bytes(const std::string& id) {
        driver_.command("POST", "/window", {{"handle", main_}});
        auto v = driver_.execute_async(
            "window.__QUILMARK__.invoke('ai_result_bytes', {id: " + json(id).dump() + "})"
            ".then(v => done(Array.from(new Uint8Array(v))), e => done(String(e)));");
        std::string out;
        if (v && v->is_array())
            for (const json& b : *v) out.push_back(char(b.get<int>()));
        else
            ADD_FAILURE() << (v ? v->dump() : "no answer");
        return out;
    }

    std::optional<json> task(const std::string& id) {
        json list = main_call("list_ai_tasks");
        if (!list.contains("ok") || !list["ok"].is_array()) return std::nullopt;
        for (const json& t : list["ok"])
            if (t["id"] == id) return t;
        return std::nullopt;
    }
    bool reaches(const std::string& id, const std::string& status, std::chrono::milliseconds limit = 60s) {
        return wait_for([&] {
            auto t = task(id);
            return t && (*t)["status"] == status;
        }, limit, 300ms);
    }
    json stored_tasks() { return json::parse(read_file(ai_dir() / "tasks.json")); }

    // The application's process: this build's binary with this test's data.
    pid_t app_pid() {
        const std::string binary = fs::canonical(build_ / "quilmark").string();
        const std::string marker = "XDG_DATA_HOME=" + (root_ / "data").string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec).string() != binary) continue;
            std::string env = read_file(e.path() / "environ");
            for (char& c : env)
                if (c == '\0') c = '\n';
            if ((env + "\n").find(marker + "\n") != std::string::npos) return pid_t(std::stoi(name));
        }
        return -1;
    }

    // The mapped top-level windows of this size.
    size_t shown(int width, int height) {
        size_t n = 0;
        for (const TopLevel& w : top_level_windows(dpy_)) {
            const XWindowAttributes& a = w.attributes;
            if (a.map_state == IsViewable && a.width == width && a.height == height) ++n;
        }
        return n;
    }

    // The completion's toast, as its page presents and then opens it: the
    // main window comes up at its AI section.
    void open_from_the_toast() {
        ASSERT_TRUE(switch_to("completion-toast.html"));
        const json ready = call("completion_toast_ready");
        ASSERT_TRUE(ready.contains("ok") && ready["ok"].is_number()) << ready.dump();
        const json sequence = {{"sequence", ready["ok"]}};
        ASSERT_EQ(call("completion_toast_present", sequence), json({{"ok", nullptr}}));
        EXPECT_TRUE(wait_for([&] { return shown(280, 72) == 1; }, 20s)) << "the toast is not shown";
        EXPECT_EQ(shown(1000, 760), 0u) << "the main window is shown already";
        ASSERT_EQ(call("completion_toast_open", sequence), json({{"ok", nullptr}}));
        EXPECT_TRUE(wait_for([&] { return shown(280, 72) == 0 && shown(1000, 760) == 1; }, 20s))
            << "the toast did not give way to the main window";
        driver_.command("POST", "/window", {{"handle", main_}});
    }

    FakeAuth auth_;
    FakeAi ai_;
    Display* dpy_ = nullptr;
};

}  // namespace

TEST_F(AiRoad, ASubmittedCaptureCompletesAndItsResultIsCopiedReadAndItsOriginalOpened) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan plan;
    plan.polls = 2;
    ai_.set_plan(plan);

    const uint64_t generation = capture();
    ASSERT_NE(generation, 0u);
    const json submitted = submit(generation);
    ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
    const json created = submitted["ok"];
    const std::string id = created["id"];
    EXPECT_EQ(created["status"], "processing");
    EXPECT_EQ(created["layerDecomposition"], false);
    // The same capture cannot be submitted twice: the first ended it.
    EXPECT_EQ(submit(generation), (json{{"err", "截图已失效，请重新截图后整理"}}));

    // The staging file is gone; the task's own folder holds its original.
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(ai_dir() / "originals")) top.push_back(e.path());
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(fs::is_directory(top[0])) << top[0];
    const fs::path original = created["originalPath"].get<std::string>();
    EXPECT_EQ(original.parent_path(), top[0]);
    auto sent = decode(read_file(original));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, 300u);
    EXPECT_EQ(sent->height, 200u);

    ASSERT_TRUE(reaches(id, "completed")) << task(id).value_or(json()).dump();
    EXPECT_GE(ai_.count(AiRoute::job_status), 2u);
    ASSERT_NO_FATAL_FAILURE(open_from_the_toast());

    // The page receives the result's bytes as they came from the service.
    EXPECT_EQ(result_bytes(id), plan.result);

    ASSERT_EQ(main_call("copy_ai_result", {{"id", id}}).contains("ok"), true);
    const auto expected = decode(plan.result);
    ASSERT_TRUE(expected);
    std::optional<quilmark::RgbaImage> clip;
    EXPECT_TRUE(wait_for([&] {
        clip = decode(command_output("timeout 5 xclip -selection clipboard -t image/png -o 2>/dev/null"));
        return clip && clip->width == expected->width && clip->height == expected->height;
    }, 30s, 200ms));
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->pixels == expected->pixels) << "the clipboard holds other pixels than the result's";

    EXPECT_TRUE(main_call("open_ai_original", {{"id", id}}).contains("ok"));
    EXPECT_TRUE(wait_for([&] { return read_file(root_ / "opened").find(original.string()) != std::string::npos; }, 20s))
        << read_file(root_ / "opened");
}

TEST_F(AiRoad, AFailedJobIsRetriedAndATaskStillProcessingCannotBeDeleted) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan failing;
    failing.fails = true;
    ai_.set_plan(failing);
    json first = submit(capture());
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const std::string id = first["ok"]["id"];
    ASSERT_TRUE(reaches(id, "failed"));

    ai_.set_plan(AiJobPlan{});
    json retried = main_call("retry_ai_task", {{"id", id}});
    ASSERT_TRUE(retried.contains("ok")) << retried.dump();
    EXPECT_TRUE(reaches(id, "completed"));
    EXPECT_EQ(ai_.count(AiRoute::retry), 1u);

    AiJobPlan endless;
    endless.never_ends = true;
    ai_.set_plan(endless);
    json second = submit(capture());
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const std::string running = second["ok"]["id"];
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 1));
    json refused = main_call("delete_ai_task", {{"id", running}});
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_TRUE(task(running).has_value());
    // A finished one goes.
    EXPECT_TRUE(main_call("delete_ai_task", {{"id", id}}).contains("ok"));
    EXPECT_FALSE(task(id).has_value());
}

TEST_F(AiRoad, ASignedOutSubmissionAnswersTheSignInMessageAndCreatesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const uint64_t generation = capture();
    EXPECT_EQ(submit(generation), (json{{"err", "请先在设置的账户页登录，再使用 AI 整理"}}));
    EXPECT_EQ(ai_.count(AiRoute::jobs), 0u);
    EXPECT_FALSE(fs::exists(ai_dir() / "tasks.json"));
}

TEST_F(AiRoad, TasksLeftProcessingByAKilledApplicationAreResumedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ai_.hold(AiRoute::job_status);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        json t = submit(capture());
        ASSERT_TRUE(t.contains("ok")) << t.dump();
        ids.push_back(t["ok"]["id"]);
    }
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 3));
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));

    // The file is whole, and every task in it still processing with its job.
    const json left = stored_tasks();
    ASSERT_EQ(left.size(), 3u) << left.dump();
    for (const json& t : left) {
        EXPECT_EQ(t["status"], "processing");
        EXPECT_TRUE(t["remoteJobId"].is_string()) << t.dump();
    }
    const size_t created = ai_.count(AiRoute::jobs);

    ai_.release(AiRoute::job_status);
    ASSERT_NO_FATAL_FAILURE(restart_driven());
    for (const std::string& id : ids) EXPECT_TRUE(reaches(id, "completed", 90s)) << id;
    // Resumed, not submitted again.
    EXPECT_EQ(ai_.count(AiRoute::jobs), created);
    for (const json& t : stored_tasks()) EXPECT_EQ(t["status"], "completed");
}

// The application's own files in the real application: after captures sent
// to the AI (one of them split into layers) and a collection started, every
// file it made in its data and working folders is the user's alone (0600,
// folders 0700), those of an earlier run too, and what a cut-short run left
// is gone; a task list naming files elsewhere has them left alone.
#include <gtest/gtest.h>

#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/fake_services.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
// After the HTTP clients, whose names Xlib's macros would clash with.
#include "test_support/screen_pattern.hpp"

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
const std::string kUuid = "7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10";
const std::string kDamaged = "任务记录已损坏，无法处理它的文件";

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

// Every entry of `root` (and `root`) that is not a folder of 0700 or a
// regular file of 0600, with its mode.
std::vector<std::string> not_private(const fs::path& root) {
    std::vector<std::string> out;
    auto check = [&](const fs::path& p) {
        const unsigned m = mode_of(p);
        const bool ok = (S_ISDIR(m) && (m & 07777) == 0700) || (S_ISREG(m) && (m & 07777) == 0600);
        if (!ok) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%o", m);
            out.push_back(p.string() + " " + octal);
        }
    };
    check(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
    return out;
}

void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

class OwnData : public DrivenApp {
protected:
    OwnData() : DrivenApp("qm-own-data-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        use_fake_services(env_, auth_, ai_);
        write_settings({{"onboarded", true}, {"language", "es"}, {"autoUpdate", false},
                        {"saveDirectory", (root_ / "saved").string()}});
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

    fs::path data_dir() const { return root_ / "data" / "com.halvo.dornavel"; }
    fs::path ai_dir() const { return data_dir() / "ai"; }
    fs::path work_dir() const { return root_ / "tmp" / "dornavel"; }

    json main_call(const std::string& name, const json& args = json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        return call(name, args);
    }
    void sign_in() { sign_up_and_in([this](const std::string& n, const json& a) { return main_call(n, a); }, auth_); }

    // A capture started as the shortcut does, once both overlays are shown;
    // the left overlay is the current window afterwards. Its generation.
    uint64_t capture() {
        const size_t shown = marks("mostrada-0"), shown_right = marks("mostrada-1");
        EXPECT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        EXPECT_TRUE(wait_for([&] { return marks("mostrada-0") > shown && marks("mostrada-1") > shown_right; }, 60s))
            << crono();
        EXPECT_TRUE(switch_to("overlay.html?monitor=0", 20s));
        json boot = call("overlay_bootstrap", {{"monitorId", 0}});
        EXPECT_TRUE(boot.contains("ok")) << boot.dump();
        return boot.contains("ok") ? boot["ok"]["generation"].get<uint64_t>() : 0;
    }
    std::string submit(bool layers) {
        json args = {{"region", kRegion}, {"generation", capture()}, {"annotations", json::array()}};
        if (layers) args["layerDecomposition"] = true;
        const json r = call("submit_ai_task", args);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return r.contains("ok") ? r["ok"]["id"].get<std::string>() : "";
    }
    bool completed(const std::string& id) {
        return wait_for([&] {
            json list = main_call("list_ai_tasks");
            if (!list.contains("ok")) return false;
            for (const json& t : list["ok"])
                if (t["id"] == id) return t["status"] == "completed";
            return false;
        }, 60s, 300ms);
    }

    FakeAuth auth_;
    FakeAi ai_;
    Display* dpy_ = nullptr;
};

}  // namespace

TEST_F(OwnData, EveryFileTheApplicationMakesIsTheUsersAlone) {
    // An earlier run's files, made with looser modes, and what it left when
    // it was cut short: a staging copy, the folder of a task never saved, a
    // half-written list.
    const fs::path staging = ai_dir() / "originals" / (kUuid + ".png");
    const fs::path unsaved = ai_dir() / "originals" / kUuid;
    const fs::path half_written = ai_dir() / ("tasks.json." + kUuid + ".tmp");
    write(ai_dir() / "tasks.json", "[]");
    write(staging, "png");
    write(unsaved / "1.png", "png");
    write(half_written, "[");
    write(work_dir() / "sessions" / "old" / "session.json", "{}");
    for (const fs::path& d : {data_dir(), ai_dir(), ai_dir() / "originals", unsaved, work_dir() / "sessions"})
        fs::permissions(d, fs::perms(0755));

    ASSERT_NO_FATAL_FAILURE(start_driven());
    for (const fs::path& gone : {staging, unsaved, half_written}) EXPECT_FALSE(fs::exists(gone)) << gone;
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan plan;
    plan.polls = 2;
    ai_.set_plan(plan);
    const std::string single = submit(false), layered = submit(true);
    EXPECT_TRUE(completed(single));
    EXPECT_TRUE(completed(layered));
    ASSERT_TRUE(fs::is_directory(ai_dir() / "layers"));

    // A collection under way, between captures.
    capture();
    ASSERT_EQ(call("collection_begin"), json({{"ok", {{"active", true}, {"count", 0}}}}));
    ASSERT_EQ(call("collection_next", {{"region", kRegion}, {"annotations", json::array()}}),
              json({{"ok", {{"active", true}, {"count", 1}}}}));
    ASSERT_TRUE(fs::exists(work_dir() / "collection" / "collection.json"));

    EXPECT_EQ(not_private(data_dir()), std::vector<std::string>{});
    EXPECT_EQ(not_private(work_dir()), std::vector<std::string>{});
}

TEST_F(OwnData, ATaskListNamingFilesElsewhereHasThemLeftAlone) {
    const fs::path home = root_ / "home";
    write(home / "photo.png", "photo");
    write(home / "secret.txt", "secret");
    write(data_dir() / "escape" / "1.png", "escape");
    const std::string own = "0b5c2a34-8d1e-4f6a-9c7b-2e3d4f5a6b7c";
    auto record = [&](const std::string& id, const std::string& original) {
        return json{{"id", id}, {"status", "completed"}, {"createdAt", "2026-01-02T03:04:05Z"},
                    {"updatedAt", "2026-01-02T03:04:05Z"}, {"originalPath", original},
                    {"originalPaths", json::array({original})}, {"attempt", 1}};
    };
    json climbing = record("../../escape", (ai_dir() / "originals" / "../../escape/1.png").string());
    json foreign = record(own, (home / "photo.png").string());
    foreign["resultPath"] = (home / "secret.txt").string();
    const json list = json::array({climbing, foreign});
    write(ai_dir() / "tasks.json", list.dump(2));

    ASSERT_NO_FATAL_FAILURE(start_driven());
    for (const std::string id : {"../../escape", own.c_str()}) {
        EXPECT_EQ(main_call("delete_ai_task", {{"id", id}}), json({{"err", kDamaged}})) << id;
        EXPECT_EQ(main_call("ai_result_bytes", {{"id", id}}), json({{"err", kDamaged}})) << id;
        EXPECT_EQ(main_call("copy_ai_result", {{"id", id}}), json({{"err", kDamaged}})) << id;
    }
    const json listed = main_call("list_ai_tasks");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    EXPECT_EQ(listed["ok"].size(), 2u);
    EXPECT_EQ(read_file(home / "photo.png"), "photo");
    EXPECT_EQ(read_file(home / "secret.txt"), "secret");
    EXPECT_EQ(read_file(data_dir() / "escape" / "1.png"), "escape");
}

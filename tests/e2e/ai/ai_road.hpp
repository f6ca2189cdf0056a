#pragma once
// The AI road's fixture: the real application driven through its pages,
// signed in against the fake sign-in service, with the fake AI service and a
// patterned second display to capture from.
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
#include <utility>
#include <vector>

namespace ai_e2e {

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::AiJobPlan;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using quilmark::fakes::FakeAuth;

inline const json kRegion = {{"x", 2100}, {"y", 200}, {"width", 300}, {"height", 200}};

inline std::optional<quilmark::RgbaImage> decode(const std::string& bytes) {
    auto image = quilmark::encode::png::decode_png(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

class AiRoad : public DrivenApp {
protected:
    explicit AiRoad(std::string prefix = "qm-ai-") : DrivenApp(std::move(prefix)) {}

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

}  // namespace ai_e2e

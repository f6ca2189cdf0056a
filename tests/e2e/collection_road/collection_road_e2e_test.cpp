// The multi-image collection clicked through the real pages: a region picked
// with the mouse in the capture overlay, "Organizar varias imágenes", then
// "Capturar" in the overlay's collection bar for each image and in the
// collection window between captures; the eleventh refused; "Completar
// colección" sending one multi-image task with the ten images in order. And
// signed out meanwhile: finishing answers the sign-in message, the images
// stay, and the next capture still opens.
#include <gtest/gtest.h>

#include "fakes/fake_ai.hpp"
#include "fakes/fake_auth.hpp"
#include "test_support/fake_services.hpp"
#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
#include "test_support/x11_windows.hpp"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using quilmark::fakes::FakeAuth;

namespace {

constexpr const char* kSignInFirst = "请先在设置的账户页登录，再使用 AI 整理";

struct Area {
    int x, y, width, height;
};
// The i-th image's region on the left display: each one wider than the one
// before, so that the images tell their order by their size.
Area region(int i) { return {200, 150, 300 + 40 * i, 200}; }

class CollectionPages : public OverlayApp {
protected:
    CollectionPages() : OverlayApp("qm-collection-") {}

    void SetUp() override {
        OverlayApp::SetUp();
        if (HasFatalFailure()) return;
        use_fake_services(env_, auth_, ai_);
        write_settings({{"onboarded", true}, {"language", "es"}, {"autoUpdate", false}, {"showMagnifier", false},
                        {"captureFlow", "toolbar"}, {"saveDirectory", (root_ / "saved").string()}});
        clear_kept_session();
    }
    void TearDown() override {
        OverlayApp::TearDown();
        clear_kept_session();
        ai_.stop();
    }

    json main_call(const std::string& name, const json& args = json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        return call(name, args);
    }

    void sign_in() { sign_up_and_in([this](const std::string& n, const json& a) { return main_call(n, a); }, auth_); }

    fs::path collection_dir() const { return root_ / "tmp" / "dornavel" / "collection"; }
    size_t collected_files() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(collection_dir(), ec))
            if (e.path().extension() == ".png") ++n;
        return n;
    }

    // Whether the collection window is on screen.
    bool collection_window_shown() {
        return !command_output("xdotool search --onlyvisible --name 'Quilmark · 多图整理' 2>/dev/null").empty();
    }

    // Runs `start` and waits until both displays' overlays show their
    // pictures; the left overlay is the current window afterwards.
    template <class Start>
    bool captured(Start&& start, std::chrono::milliseconds limit = 60s) {
        const size_t left = marks("telon-0"), right = marks("telon-1");
        start();
        return wait_for([&] { return marks("telon-0") > left && marks("telon-1") > right; }, limit) &&
               to_left_overlay();
    }
    bool shortcut_capture(std::chrono::milliseconds limit = 60s) {
        return captured([&] { run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s); },
                        limit);
    }

    // A real click at the centre of `css` in the left overlay, whose page
    // points are the screen's.
    void press_in_overlay(const std::string& css) {
        auto [x, y] = centre_of(css);
        sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // Picks `r` in the open overlay with the mouse.
    void pick(Area r) {
        drag(r.x, r.y, r.x + r.width, r.y + r.height);
        std::this_thread::sleep_for(300ms);
    }

    // The windows on screen and the collected files, for a failure.
    std::string screen_state() {
        std::string out = "on screen:";
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.attributes.map_state == IsViewable)
                out += " " + std::to_string(w.attributes.width) + "x" + std::to_string(w.attributes.height) + "+" +
                       std::to_string(w.attributes.x) + "+" + std::to_string(w.attributes.y);
        out += "; files " + std::to_string(collected_files());
        return out;
    }

    // The collection window's page, once the window is on screen showing
    // `count` images; the current window afterwards.
    bool collection_window_with(int count) {
        const std::string text = std::to_string(count) + " imágenes";
        return wait_for([&] { return collection_window_shown(); }, 30s) && switch_to("collection.html") &&
               wait_for([&] { return eval("document.querySelector('.collection-count')?.textContent") == text; }, 20s);
    }

    // The text of the first `css` on the current page once it has one.
    std::string text_of(const std::string& css) {
        json v;
        wait_for([&] { return (v = eval("document.querySelector(" + json(css).dump() + ")?.textContent")).is_string(); },
                 20s);
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // Collects the first image: a capture, its region, "Organizar varias
    // imágenes" and "Capturar" in the overlay's collection bar.
    void collect_first() {
        ASSERT_TRUE(shortcut_capture()) << crono();
        pick(region(0));
        press_in_overlay("[data-boton=\"coleccion\"]");
        ASSERT_FALSE(element(".collection-toolbar .collection-next", 20s).empty()) << "no collection bar";
        press_in_overlay(".collection-toolbar .collection-next");
        ASSERT_TRUE(collection_window_with(1)) << screen_state();
    }

    FakeAuth auth_;
    FakeAi ai_;
};

}  // namespace

TEST_F(CollectionPages, TenCapturesCollectedThroughThePagesBecomeOneTaskWithTheirImagesInOrder) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(collect_first());

    for (int i = 1; i < 10; ++i) {
        ASSERT_TRUE(collection_window_with(i)) << i;
        ASSERT_TRUE(captured([&] { click(".collection-next"); })) << "capture " << i + 1 << "\n" << crono();
        EXPECT_FALSE(collection_window_shown()) << "the collection window stays up during a capture";
        // The overlay's bar is the collection's from the start.
        ASSERT_FALSE(element(".collection-toolbar", 20s).empty());
        pick(region(i));
        press_in_overlay(".collection-toolbar .collection-next");
    }
    ASSERT_TRUE(collection_window_with(10));
    EXPECT_EQ(eval("document.querySelector('.collection-next').disabled"), true);
    EXPECT_EQ(collected_files(), 10u);

    // An eleventh, from a capture started by the shortcut, is refused.
    ASSERT_TRUE(shortcut_capture()) << crono();
    pick(region(0));
    press_in_overlay(".collection-toolbar .collection-next");
    EXPECT_EQ(text_of(".banda-error"), "最多支持10张图片整理");
    EXPECT_EQ(collected_files(), 10u);

    press_in_overlay(".collection-toolbar .collection-done");
    ASSERT_TRUE(ai_.wait_for(AiRoute::multi_jobs, 1)) << crono();
    const auto sent = ai_.requests(AiRoute::multi_jobs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ai_.count(AiRoute::jobs), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& part : sent[0].parts) {
        if (part.name != "files") continue;
        auto image = quilmark::encode::png::decode_png(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.content.data()), part.content.size()));
        ASSERT_TRUE(image) << "part " << sizes.size() << " is no PNG";
        sizes.emplace_back(image->width, image->height);
    }
    ASSERT_EQ(sizes.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const Area r = region(i);
        // Sent with the longer side at 1920.
        EXPECT_EQ(sizes[size_t(i)], std::make_pair(1920u, uint32_t(r.height * 1920.0 / r.width + 0.5))) << "image " << i;
    }

    // The collection is over: its files are gone and its window is down.
    EXPECT_TRUE(wait_for([&] { return collected_files() == 0; }, 20s));
    EXPECT_TRUE(wait_for([&] { return !collection_window_shown(); }, 20s));
    json tasks = main_call("list_ai_tasks");
    ASSERT_TRUE(tasks.contains("ok")) << tasks.dump();
    ASSERT_EQ(tasks["ok"].size(), 1u);
    EXPECT_EQ(tasks["ok"][0]["multiImage"], true);
    EXPECT_EQ(tasks["ok"][0]["originalPaths"].size(), 10u);
}

TEST_F(CollectionPages, SignedOutMeanwhileFinishingAnswersTheSignInMessageKeepsTheImagesAndTheNextCaptureOpens) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(collect_first());

    ASSERT_TRUE(main_call("auth_sign_out").contains("ok"));
    ASSERT_TRUE(collection_window_with(1));
    click(".collection-done");
    EXPECT_EQ(text_of(".coleccion-error"), kSignInFirst);
    EXPECT_EQ(call("collection_status"), (json{{"ok", {{"active", true}, {"count", 1}}}}));
    EXPECT_EQ(collected_files(), 1u);
    EXPECT_EQ(ai_.count(AiRoute::multi_jobs), 0u);

    // The capture path is not left waiting on the collection.
    EXPECT_TRUE(shortcut_capture(20s)) << crono();
}

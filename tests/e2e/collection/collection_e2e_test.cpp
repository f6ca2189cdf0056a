// The multi-image collection in the real application: ten captures become
// one multi-image task; the eleventh is refused; leaving and resuming follow
// the collection's state and its bar is seen only between captures; a
// signed-out finish answers at once and keeps the images; the long image of
// a scrolling capture joins the collection; and a collection left by a
// killed application is offered again at the next start.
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

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::AiRoute;
using quilmark::fakes::FakeAi;
using quilmark::fakes::FakeAuth;

namespace {

const std::string kSignInFirst = "请先在设置的账户页登录，再使用 AI 整理";
const json kActive1 = {{"active", true}, {"count", 1}};

// The i-th region: on the second display, each of its own width.
json region(int i) { return {{"x", 2100 + 5 * i}, {"y", 200}, {"width", 100 + 20 * i}, {"height", 100}}; }

std::optional<quilmark::RgbaImage> decode(const std::string& bytes) {
    auto image = quilmark::encode::png::decode_png(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

class CollectionRoad : public DrivenApp {
protected:
    CollectionRoad() : DrivenApp("qm-collection-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        use_fake_services(env_, auth_, ai_);
        write_settings({{"onboarded", true}, {"language", "es"}, {"autoUpdate", false}});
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

    fs::path folder() const { return root_ / "tmp" / "dornavel" / "collection"; }
    std::vector<fs::path> pngs() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".png") out.push_back(it->path());
        return out;
    }

    json main_call(const std::string& name, const json& args = json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        return call(name, args);
    }
    json status() { return main_call("collection_status")["ok"]; }

    void sign_in() { sign_up_and_in([this](const std::string& n, const json& a) { return main_call(n, a); }, auth_); }

    // Runs `start` (which starts a capture) and waits until both overlays
    // are shown; the left overlay is the current window afterwards.
    template <class Start>
    bool capture_by(Start start) {
        const size_t shown = marks("mostrada-0"), shown_right = marks("mostrada-1");
        start();
        if (!wait_for([&] { return marks("mostrada-0") > shown && marks("mostrada-1") > shown_right; }, 60s))
            return false;
        return switch_to("overlay.html?monitor=0", 20s);
    }
    bool capture() {
        return capture_by([&] { EXPECT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0); });
    }
    bool resume() {
        return capture_by([&] { EXPECT_EQ(main_call("collection_resume"), json({{"ok", nullptr}})); });
    }
    // collection_next from the current overlay.
    json next(int i) { return call("collection_next", {{"region", region(i)}, {"annotations", json::array()}}); }

    // A collection of `n` images, between captures.
    void collect(int n) {
        ASSERT_TRUE(capture()) << crono();
        ASSERT_EQ(call("collection_begin"), json({{"ok", {{"active", true}, {"count", 0}}}}));
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                ASSERT_TRUE(resume()) << crono();
            }
            ASSERT_EQ(next(i), json({{"ok", {{"active", true}, {"count", i + 1}}}}));
        }
    }

    // The application's top-level X windows.
    static std::set<std::string> app_windows() {
        std::set<std::string> ids;
        std::istringstream tree(command_output("xwininfo -root -children 2>/dev/null"));
        for (std::string line; std::getline(tree, line);)
            if (line.find("Quilmark") != std::string::npos) {
                std::istringstream words(line);
                std::string id;
                words >> id;
                ids.insert(id);
            }
        return ids;
    }
    // Whether the collection window, the one window of the application that
    // is not among `before_bar_`, is mapped.
    bool bar_visible() { return bar_info().find("IsViewable") != std::string::npos; }
    // What xwininfo says of the bar's window, once there is one.
    std::string bar_info() {
        for (const std::string& id : app_windows())
            if (!before_bar_.contains(id)) return command_output("xwininfo -id " + id + " 2>/dev/null");
        return {};
    }
    std::set<std::string> before_bar_;


    FakeAuth auth_;
    FakeAi ai_;
    Display* dpy_ = nullptr;
};

}  // namespace

TEST_F(CollectionRoad, TenCapturesBecomeOneMultiImageTaskInOrderAndTheEleventhIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_EQ(status(), json({{"active", false}, {"count", 0}}));
    ASSERT_NO_FATAL_FAILURE(collect(10));
    EXPECT_EQ(pngs().size(), 10u);

    EXPECT_EQ(main_call("collection_resume"), json({{"err", "最多支持10张图片整理"}}));
    ASSERT_TRUE(capture()) << crono();
    EXPECT_EQ(next(10), json({{"err", "最多支持10张图片整理"}}));
    EXPECT_EQ(call("cancel_capture"), json({{"ok", nullptr}}));
    EXPECT_EQ(status(), json({{"active", true}, {"count", 10}}));

    const json done = main_call("collection_done");
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(done["ok"]["multiImage"], true) << done.dump();
    EXPECT_EQ(done["ok"]["status"], "processing");
    const json originals = done["ok"]["originalPaths"];
    ASSERT_EQ(originals.size(), 10u) << done.dump();
    for (int i = 0; i < 10; ++i) {
        auto image = decode(read_file(originals[i].get<std::string>()));
        ASSERT_TRUE(image) << i;
        EXPECT_EQ(image->width, uint32_t(100 + 20 * i)) << i;
        EXPECT_EQ(image->height, 100u) << i;
    }
    // One multi-image job with the ten.
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 1));
    const auto parts = ai_.requests(AiRoute::multi_jobs).at(0).part_names();
    EXPECT_EQ(std::count(parts.begin(), parts.end(), "files"), 10) << json(parts).dump();
    EXPECT_EQ(status(), json({{"active", false}, {"count", 0}}));
    EXPECT_TRUE(pngs().empty());
    EXPECT_EQ(ai_.count(AiRoute::jobs), 0u);
}

TEST_F(CollectionRoad, TheBarIsSeenBetweenCapturesAndLeavingOrResumingFollowTheState) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_EQ(main_call("collection_resume"), json({{"err", "当前不能继续收集截图"}}));
    // What the collection page does once loaded.
    EXPECT_EQ(main_call("collection_ready"), json({{"ok", nullptr}}));
    before_bar_ = app_windows();

    ASSERT_TRUE(capture()) << crono();
    ASSERT_EQ(call("collection_begin"), json({{"ok", {{"active", true}, {"count", 0}}}}));
    EXPECT_EQ(main_call("collection_resume"), json({{"err", "当前不能继续收集截图"}}));
    EXPECT_FALSE(bar_visible());
    ASSERT_TRUE(switch_to("overlay.html?monitor=0"));
    ASSERT_EQ(next(0), json({{"ok", kActive1}}));
    EXPECT_TRUE(wait_for([&] { return bar_visible(); }, 20s));
    // At its own size, whatever GTK would give a web view's window.
    EXPECT_NE(bar_info().find("Width: 540\n"), std::string::npos) << bar_info();
    EXPECT_NE(bar_info().find("Height: 88\n"), std::string::npos) << bar_info();

    // Another capture hides it; cancelling that capture shows it again.
    ASSERT_TRUE(resume()) << crono();
    EXPECT_FALSE(bar_visible());
    EXPECT_EQ(call("cancel_capture"), json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([&] { return bar_visible(); }, 20s));
    EXPECT_EQ(status(), kActive1);

    EXPECT_EQ(main_call("collection_exit"), json({{"ok", nullptr}}));
    EXPECT_EQ(status(), json({{"active", false}, {"count", 0}}));
    EXPECT_TRUE(pngs().empty());
    EXPECT_FALSE(bar_visible());
    EXPECT_EQ(main_call("collection_resume"), json({{"err", "当前不能继续收集截图"}}));

    // The window and its page stay: the next collection shows the bar again.
    ASSERT_NO_FATAL_FAILURE(collect(1));
    EXPECT_TRUE(wait_for([&] { return bar_visible(); }, 20s));
    EXPECT_EQ(windows_showing("collection.html"), 1u);
}

TEST_F(CollectionRoad, ASignedOutFinishAnswersAtOnceKeepsTheImagesAndTheNextCaptureOpens) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(collect(2));
    // The finish starts inside a capture, whose end takes the collection's state.
    ASSERT_TRUE(capture()) << crono();
    EXPECT_EQ(main_call("auth_sign_out"), json({{"ok", nullptr}}));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(main_call("collection_done"), json({{"err", kSignInFirst}}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_EQ(status(), json({{"active", true}, {"count", 2}}));
    EXPECT_EQ(pngs().size(), 2u);
    EXPECT_EQ(ai_.count(AiRoute::multi_jobs), 0u);
    EXPECT_TRUE(capture()) << crono();

    // Signed in again, the same images go.
    EXPECT_EQ(call("cancel_capture"), json({{"ok", nullptr}}));
    const json again = main_call("auth_sign_in", {{"email", "ana@example.com"}, {"password", "long enough"}});
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    const json done = main_call("collection_done");
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(done["ok"]["originalPaths"].size(), 2u);
}

TEST_F(CollectionRoad, TheLongImageOfAScrollingCaptureJoinsTheCollection) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(capture()) << crono();
    ASSERT_EQ(main_call("scroll_begin", {{"region", region(0)}}), json({{"ok", nullptr}}));
    json scroll = main_call("scroll_mac_status", {{"revision", 0}, {"image", false}});
    ASSERT_TRUE(scroll.contains("ok")) << scroll.dump();
    const std::string id = scroll["ok"]["id"];
    EXPECT_EQ(main_call("scroll_mac_action", {{"id", id}, {"action", "multi"}}), json({{"ok", true}}));
    EXPECT_EQ(status(), kActive1);
    const auto files = pngs();
    ASSERT_EQ(files.size(), 1u);
    auto image = decode(read_file(files[0]));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100u);
    EXPECT_EQ(windows_showing("collection.html"), 1u);
}

TEST_F(CollectionRoad, ACollectionLeftByAKilledApplicationIsOfferedAgain) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(collect(3));
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));
    ASSERT_EQ(pngs().size(), 3u);

    ASSERT_NO_FATAL_FAILURE(restart_driven());
    EXPECT_EQ(status(), json({{"active", true}, {"count", 3}}));
    EXPECT_EQ(windows_showing("collection.html"), 1u);
    EXPECT_EQ(pngs().size(), 3u);
    // Restored between captures: another capture may join it.
    ASSERT_TRUE(resume()) << crono();
    EXPECT_EQ(next(3), json({{"ok", {{"active", true}, {"count", 4}}}}));
}

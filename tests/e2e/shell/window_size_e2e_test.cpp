// A page's plugin:window|set_size in the real application, from each kind of
// window that a page can reach here (main, a capture overlay, the editor, a
// pin): a size past what the screen holds leaves the application running and
// the window no larger than the screen (an overlay no larger than its
// display), and an ordinary size is given as asked. The windows the
// application sizes itself (the scrolling capture's toolbar, edges and
// preview, the recording's control bar) refuse every other size their page
// asks for and stay where they are, as they are.
#include <gtest/gtest.h>

#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/x11_windows.hpp"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>

using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class PageWindowSize : public OverlayApp {
protected:
    PageWindowSize() : OverlayApp("qm-size-") {}

    // The current page's window: [outerWidth, outerHeight, innerWidth, innerHeight].
    json size() { return eval("[outerWidth, outerHeight, innerWidth, innerHeight]"); }

    // Asks the current page's window for 32767x32767 points and for 1e308:
    // the application must still run a few seconds later (a window of
    // 32767x32767 ended it within three), the page must still answer, and
    // its window must be no larger than `most_width` x `most_height`.
    void expect_bounded(const std::string& kind, int most_width, int most_height) {
        for (double asked : {32767.0, 1e308}) {
            SCOPED_TRACE(kind + " asking " + json(asked).dump());
            EXPECT_EQ(call("plugin:window|set_size", {{"width", asked}, {"height", asked}}), json({{"ok", nullptr}}));
            std::this_thread::sleep_for(3s);
            ASSERT_GT(app_pid(), 0) << "the application ended";
            const json got = size();
            ASSERT_TRUE(got.is_array() && got.size() == 4) << got.dump();
            for (int i : {0, 2}) EXPECT_LE(got[i].get<int>(), most_width) << got.dump();
            for (int i : {1, 3}) EXPECT_LE(got[i].get<int>(), most_height) << got.dump();
        }
    }

    // Asks for an ordinary size and waits for the page to get it.
    void expect_given(const std::string& kind, int width, int height) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(call("plugin:window|set_size", {{"width", width}, {"height", height}}), json({{"ok", nullptr}}));
        json got;
        EXPECT_TRUE(wait_for(
            [&] {
                got = size();
                return got.is_array() && got[2] == width && got[3] == height;
            },
            10s))
            << got.dump();
    }

    // Where each shown top-level window is and how large: x, y, width, height.
    using Geometry = std::map<::Window, std::tuple<int, int, int, int>>;
    Geometry geometry() {
        Geometry out;
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.attributes.map_state == IsViewable)
                out[w.id] = {w.attributes.x, w.attributes.y, w.attributes.width, w.attributes.height};
        return out;
    }
    // The geometry once it has stayed the same for a second.
    Geometry settled_geometry() {
        Geometry last = geometry();
        wait_for(
            [&] {
                std::this_thread::sleep_for(1s);
                Geometry now = geometry();
                const bool same = now == last;
                last = std::move(now);
                return same;
            },
            20s);
        return last;
    }

    // From the page `page`: past the screen, nothing, and 1e308 are each
    // refused, and no window of the screen moves or changes size.
    void expect_kept(const std::string& page) {
        SCOPED_TRACE(page);
        const Geometry before = settled_geometry();
        ASSERT_TRUE(switch_to(page));
        const json inner = eval("[innerWidth, innerHeight]");
        for (const auto& [width, height] : {std::pair{520.0, 32768.0}, {0.0, 0.0}, {1e308, 1e308}}) {
            const json answer = call("plugin:window|set_size", {{"width", width}, {"height", height}});
            ASSERT_TRUE(answer.contains("err")) << width << "x" << height << ": " << answer.dump();
            EXPECT_NE(answer["err"].get<std::string>().find("keeps its size"), std::string::npos) << answer.dump();
        }
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(geometry(), before);
        EXPECT_EQ(eval("[innerWidth, innerHeight]"), inner);
    }

    // Starts a capture as the shortcut does and switches to its left overlay.
    void open_capture() {
        const size_t shown = marks("mostrada-0");
        running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "capture.err"));
        ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
        ASSERT_TRUE(to_left_overlay());
    }
};

}  // namespace

TEST_F(PageWindowSize, ASizePastTheScreenIsBoundedAndAnOrdinaryOneGiven) {
    write_settings({{"onboarded", true}});
    ASSERT_NO_FATAL_FAILURE(start_driven({"--settings"}));
    ASSERT_TRUE(wait_for([&] { return call("plugin:window|is_visible") == json({{"ok", true}}); }, 10s));
    const int screen_width = DisplayWidth(dpy_, DefaultScreen(dpy_));
    const int screen_height = DisplayHeight(dpy_, DefaultScreen(dpy_));

    expect_bounded("main", screen_width, screen_height);
    expect_given("main", 900, 700);

    ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") > 0; }, 90s)) << crono();
    ASSERT_NO_FATAL_FAILURE(open_capture());
    // The overlay covers its display, which is all it may ever cover.
    const json display = size();
    ASSERT_TRUE(display.is_array()) << display.dump();
    ASSERT_LT(display[2].get<int>(), screen_width) << "the overlay's display is the whole screen";
    expect_bounded("overlay", display[2].get<int>(), display[3].get<int>());

    const json edited = call("capture_still", {{"region", {{"x", 100}, {"y", 100}, {"width", 320}, {"height", 200}}},
                                               {"action", "edit"},
                                               {"annotations", json::array()}});
    ASSERT_TRUE(edited.contains("ok")) << edited.dump();
    ASSERT_TRUE(switch_to("editor.html"));
    expect_bounded("editor", screen_width, screen_height);
    expect_given("editor", 1000, 700);

    ASSERT_NO_FATAL_FAILURE(open_capture());
    const json pinned = call("capture_still", {{"region", {{"x", 200}, {"y", 150}, {"width", 320}, {"height", 200}}},
                                               {"action", "pin"},
                                               {"annotations", json::array()}});
    ASSERT_TRUE(pinned.contains("ok")) << pinned.dump();
    ASSERT_TRUE(switch_to("pin.html"));
    expect_bounded("pin", screen_width, screen_height);
}

TEST_F(PageWindowSize, WindowsTheApplicationSizesKeepTheirSizeAgainstTheirPage) {
    write_settings({{"onboarded", true}, {"captureCursor", false}});
    ASSERT_NO_FATAL_FAILURE(start_driven());

    const json region{{"x", 300}, {"y", 200}, {"width", 600}, {"height", 400}};
    ASSERT_EQ(call("scroll_begin", {{"region", region}}), json({{"ok", nullptr}}));
    const json status = call("scroll_mac_status", {{"revision", 0}, {"image", false}});
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    const std::string id = status["ok"]["id"];
    ASSERT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 10; }, 10s));
    for (const char* page : {"mode=toolbar", "mode=preview", "mode=edge"}) expect_kept(page);
    driver_.command("POST", "/window", {{"handle", main_}});
    EXPECT_EQ(call("scroll_mac_action", {{"id", id}, {"action", "cancel"}}), json({{"ok", true}}));

    ASSERT_EQ(call("recording_prepare", {{"region", region}}), json({{"ok", nullptr}}));
    expect_kept("recording.html");
    // The bar's own two heights, with and without its error line, are not refused.
    for (int height : {88, 136})
        EXPECT_EQ(call("plugin:window|set_size", {{"width", 520}, {"height", height}}), json({{"ok", nullptr}}));
    driver_.command("POST", "/window", {{"handle", main_}});
    const std::string recording = call("recording_status")["ok"]["id"];
    EXPECT_EQ(call("recording_control", {{"id", recording}, {"action", "cancel"}}), json({{"ok", nullptr}}));
}

// A page's plugin:window|set_size in the real application, from each kind of
// window that a page can reach here (main, a capture overlay, the editor, a
// pin): a size past what the screen holds leaves the application running and
// the window no larger than the screen (an overlay no larger than its
// display), and an ordinary size is given as asked.
#include <gtest/gtest.h>

#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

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

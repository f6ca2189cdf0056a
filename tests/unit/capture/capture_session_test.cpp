// The capture session's decisions: which display freezes first, which ready
// overlay takes the keyboard, when the watchdog gives up, the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "capture/session.hpp"

using namespace quilmark;
using namespace quilmark::capture;

namespace {

// Only id, x, width, a height of 1080 and primary are set; every other field keeps its default.
MonitorInfo display(uint32_t id, int32_t x, uint32_t w, bool primary = false) {
    MonitorInfo m;
    m.id = id;
    m.x = x;
    m.width = w;
    m.height = 1080;
    m.is_primary = primary;
    return m;
}

}  // namespace

// The display containing the pointer freezes first, else the primary, else index 0; `rest` lists
// the others in their original order. Pointer x 3840 is the left edge of display 2, so it belongs
// there.
TEST(FreezeOrder, PointerDisplayFirstElsePrimaryElseFirst) {
    const std::vector<MonitorInfo> three{display(0, 0, 1920), display(1, 1920, 1920, true), display(2, 3840, 1920)};
    struct Case {
        std::optional<Pointer> pointer;
        std::vector<MonitorInfo> displays;
        size_t first;
        std::vector<size_t> rest;
    } cases[] = {
        {Pointer{2000, 10}, three, 1, {0, 2}},
        {Pointer{3840, 0}, three, 2, {0, 1}},
        {Pointer{-5, 10}, three, 1, {0, 2}},     // outside every display: the primary
        {std::nullopt, three, 1, {0, 2}},
        {Pointer{9999, 0}, {display(0, 0, 100), display(1, 100, 100)}, 0, {1}},  // no primary: the first
    };
    for (const Case& c : cases) {
        FreezeOrder o = freeze_order(c.displays, c.pointer);
        EXPECT_EQ(o.pointer_index, c.first);
        EXPECT_EQ(o.rest, c.rest);
    }
}

TEST(ReadyOverlay, OverlayUnderThePointerTakesTheFocusEvenWhenAnotherIsReadyFirst) {
    FreezeState s;
    s.generation = 4;
    s.cursor = Pointer{2500, 500};
    // The cursor at x 2500 lies on overlay-1's display, which starts at 1920 and is 1920 wide.
    s.pending = {{"overlay-0", 0, display(0, 0, 1920)}, {"overlay-1", 1, display(1, 1920, 1920)}};

    // Overlay-0 is ready first but is not under the pointer, so it shows without focus; the one
    // under the pointer then takes focus, and both are removed from pending.
    auto first = take_ready_overlay(s, 4, 0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->focus);
    EXPECT_EQ(first->overlay.label, "overlay-0");
    auto second = take_ready_overlay(s, 4, 1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->focus);
    EXPECT_TRUE(s.first_shown);
    EXPECT_TRUE(s.pending.empty());
}

TEST(ReadyOverlay, WithoutPointerTheFirstReadyTakesItAndOnlyOnce) {
    FreezeState s;
    s.generation = 1;
    s.pending = {{"overlay-0", 0, display(0, 0, 1920)}, {"overlay-1", 1, display(1, 1920, 1920)}};
    // With no cursor, whichever overlay is ready first, here display 1, takes focus, and later
    // ones never do.
    EXPECT_TRUE(take_ready_overlay(s, 1, 1)->focus);
    EXPECT_FALSE(take_ready_overlay(s, 1, 0)->focus);
}

TEST(ReadyOverlay, StaleGenerationOrUnknownDisplayChangesNothing) {
    FreezeState s;
    s.generation = 2;
    s.pending = {{"overlay-0", 0, display(0, 0, 1920)}};
    // An old generation or an unknown display returns nothing and leaves pending and first_shown
    // as they were.
    EXPECT_FALSE(take_ready_overlay(s, 1, 0));
    EXPECT_FALSE(take_ready_overlay(s, 2, 7));
    EXPECT_EQ(s.pending.size(), 1u);
    EXPECT_FALSE(s.first_shown);
}

TEST(Watchdog, GivesUpOnlyOnItsOwnCaptureWhenAnOverlayNeverBecameReady) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    FreezeState s;
    s.generation = 3;
    // The watchdog gives up only on its own generation. It does so when an overlay is still
    // pending, when the busy guard is held with no overlay shown, or when a shown overlay is
    // unpainted. Giving up advances the generation and clears pending and unpainted, which is why
    // 3 becomes 4 and the calls after use 4, 5, then 6.
    EXPECT_FALSE(watchdog_gives_up(s, 3));  // nothing pending, no guard: ended or fine

    s.pending = {{"overlay-0", 0, display(0, 0, 1920)}};
    EXPECT_FALSE(watchdog_gives_up(s, 2));  // a newer capture runs
    EXPECT_TRUE(watchdog_gives_up(s, 3));
    EXPECT_EQ(s.generation, 4u);
    EXPECT_TRUE(s.pending.empty());

    s.busy_guard = BusyGuard::acquire(flag);
    EXPECT_TRUE(watchdog_gives_up(s, 4));  // overlays up but none shown with focus
    s.first_shown = true;
    EXPECT_FALSE(watchdog_gives_up(s, 5));
    // Shown, but its page never painted its picture: only the curtain is up.
    s.unpainted = {1};
    // Giving up here moves the generation to 6 and empties unpainted, so the next call finds
    // nothing to give up on.
    EXPECT_TRUE(watchdog_gives_up(s, 5));
    EXPECT_TRUE(s.unpainted.empty());
    EXPECT_FALSE(watchdog_gives_up(s, 6));
}

TEST(FailureDialog, TitlesAndChineseReplacements) {
    // Titles depend on the language. Messages pass through unchanged except for zh-CN, where known
    // texts are replaced and anything else is kept as it is.
    EXPECT_EQ(failure_dialog_text("en", "boom").title, "Screenshot failed");
    EXPECT_EQ(failure_dialog_text("es", "Screen capture timed out").title, "No se pudo capturar");
    EXPECT_EQ(failure_dialog_text("es", "Screen capture timed out").message, "Screen capture timed out");
    auto zh = failure_dialog_text("zh-CN", "Screen capture timed out");
    EXPECT_EQ(zh.title, "截图未完成");
    EXPECT_EQ(zh.message, "截图等待超时，请重试。若仍然失败，请保留此提示以便排查。");
    EXPECT_EQ(failure_dialog_text("zh-CN", "Capture region must belong to one connected display").message,
              "截图区域未匹配到一台已连接的显示器，请先在单个屏幕内重试。");
    // No screen permission to speak of here: such a text is passed on as it is.
    EXPECT_EQ(failure_dialog_text("zh-CN", "Screen Recording permission x").message, "Screen Recording permission x");
    EXPECT_EQ(failure_dialog_text("zh-CN", "other").message, "other");
}

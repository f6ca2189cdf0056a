// The freeze passes with fake displays: order, failures, head start, watchdog.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "capture/freeze_run.hpp"

using namespace quilmark;
using namespace quilmark::capture;

namespace {

// Collects what the hooks are given: the monitor ids of each stored and shown pass in call order,
// every requested sleep, and whether the watchdog ran. The outer optional of finished stays empty
// until finished is called, and the inner one is empty on success. Only marks is written under the
// mutex.
struct Recorder {
    std::mutex m;
    std::vector<std::vector<uint32_t>> stored, shown;
    std::optional<std::optional<std::string>> finished;
    bool watchdog = false;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> marks;
    int pending_checks = 0;
};

// Builds hooks that record into r rather than act. compress wraps the picture without encoding it,
// store and show log one id list per pass, sleep only records its duration, and the pointer
// overlay always reports not pending.
FreezeHooks hooks(Recorder& r, std::function<Result<std::pair<MonitorInfo, RgbaImage>>(size_t)> capture) {
    FreezeHooks h;
    h.capture = std::move(capture);
    h.compress = [](MonitorInfo m, RgbaImage img) -> Result<FrozenDisplay> {
        return FrozenDisplay{std::move(m), std::move(img), {}};
    };
    h.store = [&r](std::vector<std::shared_ptr<const FrozenDisplay>> pass) {
        std::vector<uint32_t> ids;
        for (auto& f : pass) ids.push_back(f->monitor.id);
        r.stored.push_back(ids);
    };
    h.pointer_overlay_pending = [&r] {
        ++r.pending_checks;
        return false;
    };
    h.show = [&r](std::vector<MonitorInfo> ms) {
        std::vector<uint32_t> ids;
        for (auto& m : ms) ids.push_back(m.id);
        r.shown.push_back(ids);
    };
    h.finished = [&r](std::optional<std::string> e) { r.finished = e; };
    h.watchdog = [&r] { r.watchdog = true; };
    h.sleep = [&r](std::chrono::milliseconds d) { r.sleeps.push_back(d); };
    h.mark = [&r](std::string_view m) {
        std::lock_guard l(r.m);
        r.marks.emplace_back(m);
    };
    return h;
}

// A fake capture of the display at index: a 1x1 picture whose monitor id equals the index, so the
// recorded ids name the displays.
Result<std::pair<MonitorInfo, RgbaImage>> shot(size_t index) {
    MonitorInfo m;
    m.id = uint32_t(index);
    return std::pair<MonitorInfo, RgbaImage>(m, RgbaImage(1, 1));
}

}  // namespace

// Display 1 holds the pointer, so it is frozen alone in pass one, and displays 0 and 2 follow
// together in pass two. That gives stored {{1},{0,2}}, and each pass is shown exactly as it was
// stored.
TEST(FreezeDisplays, PointerDisplayAloneThenTheRestInOrder) {
    Recorder r;
    freeze_displays(1, {0, 2}, hooks(r, shot));
    EXPECT_EQ(r.stored, (std::vector<std::vector<uint32_t>>{{1}, {0, 2}}));
    EXPECT_EQ(r.shown, r.stored);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(*r.finished);
    EXPECT_EQ(r.marks, (std::vector<std::string>{"congelado-1", "congelado-2"}));
    EXPECT_EQ(r.pending_checks, 1);  // the head start asked once, in pass 2 only
    EXPECT_TRUE(r.watchdog);
    EXPECT_EQ(r.sleeps.back(), kWatchdogDelay);
}

// With no other displays there is no second pass, so the head start is never asked and the
// watchdog's delay is the only sleep.
TEST(FreezeDisplays, SingleDisplaySkipsTheSecondPassAndItsWait) {
    Recorder r;
    freeze_displays(0, {}, hooks(r, shot));
    EXPECT_EQ(r.stored.size(), 1u);
    EXPECT_EQ(r.pending_checks, 0);
    EXPECT_EQ(r.sleeps, (std::vector<std::chrono::milliseconds>{kWatchdogDelay}));
}

// Display 2 fails in pass two, so that whole pass is dropped: only {0} is stored, and finished
// receives the capture's own message.
TEST(FreezeDisplays, AFailedPassIsSkippedAndItsErrorKept) {
    Recorder r;
    freeze_displays(0, {1, 2}, hooks(r, [](size_t i) -> Result<std::pair<MonitorInfo, RgbaImage>> {
                        if (i == 2) return AppError::msg("una pantalla ha desaparecido");
                        return shot(i);
                    }));
    EXPECT_EQ(r.stored, (std::vector<std::vector<uint32_t>>{{0}}));  // whole passes only
    ASSERT_TRUE(r.finished && *r.finished);
    EXPECT_EQ(**r.finished, "una pantalla ha desaparecido");
}

// An exception from capture or from compress is caught and reported as a fixed text for that
// stage. A throwing compress leaves nothing stored.
TEST(FreezeDisplays, ThrowingWorkersBecomeThePassFailureTexts) {
    Recorder r;
    freeze_displays(0, {}, hooks(r, [](size_t) -> Result<std::pair<MonitorInfo, RgbaImage>> {
                        throw std::runtime_error("x");
                    }));
    EXPECT_EQ(**r.finished, "una pantalla ha fallado al congelarse");

    Recorder c;
    FreezeHooks h = hooks(c, shot);
    h.compress = [](MonitorInfo, RgbaImage) -> Result<FrozenDisplay> { throw std::runtime_error("y"); };
    freeze_displays(0, {}, h);
    EXPECT_EQ(**c.finished, "un hilo de compresion ha fallado");
    EXPECT_TRUE(c.stored.empty());
}

// With a collection active, the first recorded sleep is 120 ms.
TEST(FreezeDisplays, CollectionWaitsFirst) {
    Recorder r;
    FreezeHooks h = hooks(r, shot);
    h.collection_active = true;
    freeze_displays(0, {}, h);
    EXPECT_EQ(r.sleeps.front(), std::chrono::milliseconds(120));
}

// The other displays are photographed before the head start's wait, so that
// their pictures are as old as the pointer display's, and compressed after it.
TEST(FreezeDisplays, TheRestIsPhotographedBeforeTheHeadStartAndCompressedAfterIt) {
    Recorder r;
    std::vector<std::string> order;
    std::mutex m;
    auto log = [&](std::string what) {
        std::lock_guard l(m);
        order.push_back(std::move(what));
    };
    FreezeHooks h = hooks(r, [&](size_t i) {
        log("capture " + std::to_string(i));
        return shot(i);
    });
    h.compress = [&](MonitorInfo mi, RgbaImage img) -> Result<FrozenDisplay> {
        log("compress " + std::to_string(mi.id));
        return FrozenDisplay{std::move(mi), std::move(img), {}};
    };
    int waits = 0;
    // Reports pending twice and then not pending, so the head start asks three times before
    // display 1 is compressed.
    h.pointer_overlay_pending = [&] {
        log("pending?");
        return ++waits < 3;
    };
    h.show = [&](std::vector<MonitorInfo> ms) { log("show " + std::to_string(ms.size())); };
    freeze_displays(0, {1}, h);
    // Display 1 is captured right after pass one is shown, and it is compressed only after the
    // third check.
    EXPECT_EQ(order, (std::vector<std::string>{"capture 0", "compress 0", "show 1", "capture 1", "pending?", "pending?",
                                               "pending?", "compress 1", "show 1"}));
}

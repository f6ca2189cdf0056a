// The recording session's rules: phases, actions, status, sizes and places.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording/session.hpp"

namespace quilmark::recording {
namespace {

using P = RecordingPhase;
// The tables below index this array by position, so its order must match the order the row strings
// and the by_phase arrays assume.
constexpr P kAll[] = {P::Preparing, P::Starting, P::Countdown, P::Recording, P::Paused,
                      P::Finalizing, P::Saving, P::Saved, P::SaveFailed, P::Cancelled};

// Column i of each string answers for kAll[i]. For example, Finalizing's "1000011111" lets it go
// back to Preparing or on to Finalizing through Cancelled, but not to Starting through Paused.
// Saving may go only to Saving, Saved or SaveFailed. The last three phases accept no move at all,
// not even to themselves.
TEST(RecordingPhaseTable, AcceptedMovesPerPhase) {
    // Rows: from; the string lists the accepted targets in enum order.
    const std::pair<P, const char*> table[] = {
        {P::Preparing, "1111111111"}, {P::Starting, "1111111111"}, {P::Countdown, "1111111111"},
        {P::Recording, "1111111111"}, {P::Paused, "1111111111"},   {P::Finalizing, "1000011111"},
        {P::Saving, "0000001110"},    {P::Saved, "0000000000"},    {P::SaveFailed, "0000000000"},
        {P::Cancelled, "0000000000"},
    };
    // All 100 from/to pairs are checked, and the streamed phase names identify the failing pair.
    for (const auto& [from, row] : table)
        for (int to = 0; to < 10; ++to)
            EXPECT_EQ(transition_allowed(from, kAll[to]), row[to] == '1')
                << phase_text(from) << " -> " << phase_text(kAll[to]);
}

// The check uses the phase's numeric value, not its position in kAll. Values 0 to 6 are active,
// but quit is held only for 1 to 6, so value 0 is active without holding quit.
TEST(RecordingPhaseTable, ActiveAndQuitHolding) {
    for (P p : kAll) {
        const int v = int(p);
        EXPECT_EQ(phase_active(p), v <= 6) << phase_text(p);
        EXPECT_EQ(phase_holds_quit(p), v >= 1 && v <= 6) << phase_text(p);
    }
}

TEST(RecordingControlTable, ActionByPhase) {
    using D = ControlDecision;
    const D S = D::Send, I = D::Ignore, R = D::Refuse, C = D::CancelPrepared;
    struct Row {
        const char* action;
        D by_phase[10];
    };
    // Actions are matched exactly, so "Stop" and the empty string are refused in every phase. A
    // stop during Finalizing or Saving is ignored rather than refused, and a cancel in the first
    // phase yields CancelPrepared instead of Send.
    const Row rows[] = {
        {"pause", {R, R, R, S, R, R, R, R, R, R}},
        {"resume", {R, R, R, R, S, R, R, R, R, R}},
        // A cancel once the movie is being joined or saved is refused.
        {"cancel", {C, S, S, S, S, R, R, R, R, R}},
        {"stop", {S, S, S, S, S, I, I, R, R, R}},
        {"Stop", {R, R, R, R, R, R, R, R, R, R}},
        {"", {R, R, R, R, R, R, R, R, R, R}},
    };
    for (const Row& row : rows)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(control_decision(row.action, kAll[i]), row.by_phase[i])
                << row.action << " in " << phase_text(kAll[i]);
}

// The size is scaled, the longer side is capped at 4096 keeping the ratio, and both sides are
// rounded down to even. Trace: 3000x1000 at 2 gives 6000x2000, capped to 4096 by 2000*4096/6000 =
// 1365.3, which becomes 1365 and then 1364. 5000x16 gives 4096 by 13.1, so 12.
TEST(RecordingOutputSize, LongerSideCappedBothEven) {
    struct Case {
        double w, h;
        float s;
        OutputSize want;
    };
    const Case cases[] = {
        {1000, 500, 2.0f, {2000, 1000}}, {3000, 1000, 2.0f, {4096, 1364}}, {5000, 16, 1.0f, {4096, 12}},
        {3, 3, 1.0f, {2, 2}},            {1921, 1081, 1.0f, {1920, 1080}}, {3840, 2160, 1.0f, {3840, 2160}},
    };
    for (const Case& c : cases) EXPECT_EQ(output_size(c.w, c.h, c.s), c.want) << c.w << "x" << c.h << "@" << c.s;
}

// Time moves only when the test adds to now, so elapsed values come out exact.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

TEST(RecordingSessionSlot, ElapsedExcludesPausesAndGrowsWhileRecording) {
    FakeClock clock;
    std::vector<std::string> announced;
    SessionSlot slot([&](const std::string& p) { announced.push_back(p); }, [&] { return clock.now; });
    {
        // The session is created directly under the slot's own lock, the way start-up code places
        // one.
        std::lock_guard l(slot.lock());
        slot.slot().emplace();
        slot.slot()->id = "a";
    }
    using namespace std::chrono_literals;
    slot.set_phase("a", P::Recording, std::nullopt);
    clock.now += 1500ms;
    // No pause has happened yet, so the whole 1500 ms stretch counts.
    EXPECT_EQ(slot.status_snapshot()->elapsed_ms, 1500u);
    slot.set_phase("a", P::Paused, std::nullopt);
    clock.now += 2000ms;
    slot.set_phase("a", P::Recording, std::nullopt);
    // This repeat move still announces, making the five announcements, but it does not restart the
    // running stretch.
    slot.set_phase("a", P::Recording, std::nullopt);  // recording to recording keeps the stretch
    clock.now += 700ms;
    slot.set_phase("a", P::Finalizing, std::string("x"));
    // 1500 before the pause plus 700 after it; the 2000 ms spent paused is left out.
    EXPECT_EQ(slot.status_snapshot()->elapsed_ms, 2200u);
    EXPECT_EQ(announced.size(), 5u);

    // Refused moves change nothing and announce nothing; finalizing may go back to preparing.
    slot.set_phase("a", P::Paused, std::nullopt);
    // Finalizing may not move to Paused or Recording, so both calls are refused and the error "x"
    // set at Finalizing stays.
    slot.set_phase("a", P::Recording, std::nullopt);
    EXPECT_EQ(announced.size(), 5u);
    EXPECT_EQ(slot.status_snapshot()->error, "x");
    slot.set_phase("a", P::Preparing, std::nullopt);
    EXPECT_EQ(slot.status_snapshot()->phase, P::Preparing);
    // Returning to Preparing drops the stored error.
    EXPECT_FALSE(slot.status_snapshot()->error.has_value());

    // Another id: nothing changes, the current status is still announced.
    slot.set_phase("b", P::Cancelled, std::string("dropped"));
    // The move to Preparing announced once (six), and the call for the unknown id announced the
    // unchanged status once more (seven).
    EXPECT_EQ(announced.size(), 7u);
    EXPECT_EQ(slot.status_snapshot()->phase, P::Preparing);
}

// A slot built without a clock still works for these calls. With no session, set_phase announces
// nothing and the snapshot serialises as null.
TEST(RecordingSessionSlot, NoSessionAnnouncesNothingAndAnswersNull) {
    int announced = 0;
    SessionSlot slot([&](const std::string&) { ++announced; });
    slot.set_phase("a", P::Recording, std::nullopt);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(write_status_json(slot.status_snapshot()), "null");
    EXPECT_FALSE(slot.recording_active());
}

// Fields left unset show their defaults: systemAudio true, microphone false, error null. elapsedMs
// is written as the raw count, and the quotes in the path are escaped.
TEST(RecordingStatusJson, CompactKeysInOrder) {
    RecordingStatus s;
    s.id = "id-1";
    s.phase = P::SaveFailed;
    s.elapsed_ms = 3725000;
    s.countdown = 1;
    s.width = 1920;
    s.height = 1080;
    s.path = "/tmp/a \"b\".mp4";
    EXPECT_EQ(write_status_json(s),
              R"({"id":"id-1","phase":"saveFailed","elapsedMs":3725000,"countdown":1,"width":1920,"height":1080,)"
              R"("systemAudio":true,"microphone":false,"path":"/tmp/a \"b\".mp4","error":null})");
}

// send reports whether a receiver still exists. recv with a timeout returns Timeout when nothing
// is queued, and with no timeout it waits until the sender is gone and then reports Disconnected.
TEST(RecordingControlChannel, DisconnectAndGoneReceiver) {
    using namespace std::chrono_literals;
    auto [sender, receiver] = make_control_channel();
    EXPECT_TRUE(sender->send("pause"));
    auto got = receiver.recv(10ms);
    EXPECT_EQ(got.kind, ControlReceiver::Received::Kind::Message);
    EXPECT_EQ(got.text, "pause");
    EXPECT_EQ(receiver.recv(10ms).kind, ControlReceiver::Received::Kind::Timeout);
    sender.reset();
    EXPECT_EQ(receiver.recv(std::nullopt).kind, ControlReceiver::Received::Kind::Disconnected);

    auto [sender2, receiver2] = make_control_channel();
    { ControlReceiver gone = std::move(receiver2); }
    EXPECT_FALSE(sender2->send("stop"));
}

// The cases imply a control window 520 wide. It is centred on the region, placed 144 above it when
// that fits in the visible frame, otherwise 8 below it, otherwise 8 from the frame's top.
// Horizontally it is clamped 8 inside the frame. Example: centre 1860 minus 260 gives 1600,
// clamped to 1920 - 8 - 520 = 1392.
TEST(RecordingWindows, ControlWindowPlacement) {
    struct Case {
        Rect region;
        double vx, vy, vw, vh;
        WindowPosition want;
    };
    const Case cases[] = {
        // Room above: y - 144, centred.
        {{600, 228, 800, 400}, 0, 28, 1920, 1052, {740, 84}},
        // At the top: 8 below the region.
        {{600, 28, 800, 400}, 0, 28, 1920, 1052, {740, 436}},
        // Region fills the height: top of the visible frame plus 8.
        {{600, 28, 800, 1052}, 0, 28, 1920, 1052, {740, 36}},
        // Narrow region at the left edge: 8 inside the frame.
        {{0, 500, 100, 100}, 0, 0, 1920, 1080, {8, 356}},
        // At the right edge: kept 8 inside.
        {{1800, 500, 120, 100}, 0, 0, 1920, 1080, {1392, 356}},
        // Second display.
        {{2000, 300, 400, 300}, 1920, 0, 1920, 1080, {1940, 156}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control_window_position(c.region, c.vx, c.vy, c.vw, c.vh), c.want)
            << c.region.x << "," << c.region.y;
}

// Each strip is 2 pixels thick and lies just outside the region: the top and bottom span x-2 to
// x+w+2, and the sides span the region's height. is_border_of matches the id only as a whole
// dash-separated field.
TEST(RecordingWindows, BordersLieOutsideTheRegion) {
    const auto r = border_rects(Rect{10, 20, 100, 50});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], (Rect{8, 18, 104, 2}));
    EXPECT_EQ(r[1], (Rect{8, 70, 104, 2}));
    EXPECT_EQ(r[2], (Rect{8, 20, 2, 50}));
    EXPECT_EQ(r[3], (Rect{110, 20, 2, 50}));
    EXPECT_EQ(border_label("A", "B", 0), "recording-frame-A-B-0");
    EXPECT_TRUE(is_border_of("recording-frame-A-B-3", "A"));
    EXPECT_FALSE(is_border_of("recording-frame-AB-3", "A"));
    EXPECT_FALSE(is_border_of("recording", "A"));
}

}  // namespace
}  // namespace quilmark::recording

// The recording bridge's arithmetic: movie sizes, message buffers, and where
// audio blocks land on the movie's timeline.
#include <gtest/gtest.h>

#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {
namespace {

TEST(RecordingBridgeSize, CappedEvenAtLeastTwo) {
    struct Case {
        uint32_t pw, ph, w, h;
    };
    const Case cases[] = {{2000, 1000, 2000, 1000}, {6000, 2000, 4096, 1364}, {5000, 16, 4096, 12},
                          {3, 3, 2, 2},             {1919, 1079, 1918, 1078}, {8192, 8192, 4096, 4096}};
    for (const Case& c : cases) {
        const Size s = output_size(c.pw, c.ph);
        EXPECT_EQ(s.width, c.w) << c.pw << "x" << c.ph;
        EXPECT_EQ(s.height, c.h) << c.pw << "x" << c.ph;
    }
}

TEST(RecordingBridgeMessage, CutToCapacity) {
    char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    write_message("abcdefgh", buf, sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    char one[1] = {'x'};
    write_message("abc", one, 1);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'x', 'y'};
    write_message("abc", untouched, 0);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(RecordingBridgeAudio, BlocksFollowEachOtherAndResyncOnGaps) {
    AudioTimeline t(4800);
    // Before the first frame: dropped; straddling it: cut at 0.
    EXPECT_FALSE(t.place(-2000, 960));
    auto first = t.place(-500, 960);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pts, 0);
    EXPECT_EQ(first->skip, 500);
    // Clock jitter within tolerance: contiguous.
    auto second = t.place(470, 960);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pts, 460);
    EXPECT_EQ(second->skip, 0);
    // The source stalled for 200 ms: a gap.
    auto third = t.place(460 + 960 + 9600, 960);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->pts, 460 + 960 + 9600);
}

TEST(RecordingBridgePacing, ALateTurnKeepsTheScheduleAndOnlyAWholeIntervalBehindStartsAfresh) {
    using std::chrono::milliseconds;
    const auto t = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
    const milliseconds period(33);
    struct Case {
        milliseconds done;  // when the turn due at t ended, after t
        milliseconds next;  // when the next turn is due, after t
    } cases[] = {
        {milliseconds(5), milliseconds(33)},    // on time
        {milliseconds(40), milliseconds(33)},   // late: the next comes at once, on the schedule
        {milliseconds(66), milliseconds(33)},   // exactly one interval behind: still on it
        {milliseconds(67), milliseconds(67)},   // more than one behind: afresh, no burst
        {milliseconds(500), milliseconds(500)},
    };
    for (const Case& c : cases) EXPECT_EQ(next_turn(t, t + c.done, period), t + c.next) << c.done.count();
    // Over many turns that each end a little late, no turn is lost.
    auto due = t;
    int turns = 0;
    while (due < t + std::chrono::seconds(20)) {
        due = next_turn(due, due + milliseconds(3) + (turns % 10 == 0 ? milliseconds(40) : milliseconds(0)), period);
        ++turns;
    }
    EXPECT_EQ(turns, 20000 / 33 + 1);
}

}  // namespace
}  // namespace quilmark::recording_bridge

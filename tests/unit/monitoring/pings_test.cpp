// The sending side: the daily-active memo, the channel's limits.
#include <gtest/gtest.h>

#include "monitoring/pings.hpp"

namespace quilmark::monitoring {
namespace {

using namespace std::chrono;

// The signed-in identity carries a user id and a token that a ping copies into its message; the
// signed-out one carries neither.
const Identity kSignedIn{"user-1", "token-1"};
const Identity kSignedOut{};

// Puts an end marker behind the queued messages and drops every sender, so recv returns the queue
// in order and then the marker and cannot block. The handle's sender is reset, so the handle
// cannot send again afterward.
std::vector<TelemetryMessage> drain(Receiver& r, Sender& keep) {
    // A second sender keeps the channel open; reset the handle's copy first.
    std::vector<TelemetryMessage> out;
    Sender closer = keep;
    keep.reset();
    closer.try_send(TelemetryMessage{{}, {}, {}, {}, "end"});
    closer.reset();
    while (auto m = r.recv()) {
        if (m->kind == "end") break;
        out.push_back(std::move(*m));
    }
    return out;
}

struct Pings : ::testing::Test {
    Channel channel = make_channel();
    // The handle holds its own copy of the channel's sender, which drain resets.
    TelemetryHandle handle{channel.sender};
    // 2026-06-09 10:13:20 UTC: the UTC+8 day is 2026-06-09 until 16:00 UTC.
    system_clock::time_point wall = system_clock::time_point(seconds(1781000000));
    steady_clock::time_point mono = steady_clock::time_point(seconds(5000));
};

// A repeat for the same user is dropped only while fewer than 300 seconds of steady time have
// passed: +299 is dropped and +301 is queued, giving two messages.
TEST_F(Pings, SameUserWithin300SecondsIsQueuedOnce) {
    record_daily_active(handle, kSignedIn, wall, mono);
    record_daily_active(handle, kSignedIn, wall + seconds(299), mono + seconds(299));
    record_daily_active(handle, kSignedIn, wall + seconds(301), mono + seconds(301));
    auto got = drain(channel.receiver, handle.sender);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, "daily_active");
    EXPECT_EQ(got[0].user_id, "user-1");
    EXPECT_EQ(got[0].access_token, "token-1");
    EXPECT_FALSE(got[0].job_id);
}

// Three of the four calls queue: the signed-out ping, the first signed-in ping as a change of
// user, and the one at day_end as a new day. The ping a second before day_end is on the same day
// and within 300 seconds, so it is dropped.
TEST_F(Pings, AnotherUserOrAnotherDayIsQueuedAtOnce) {
    record_daily_active(handle, kSignedOut, wall, mono);
    record_daily_active(handle, kSignedIn, wall + seconds(1), mono + seconds(1));
    // 16:00:00 UTC starts the next day.
    const auto day_end = system_clock::time_point(seconds(1781020800));
    record_daily_active(handle, kSignedIn, day_end - seconds(1), mono + seconds(2));
    record_daily_active(handle, kSignedIn, day_end, mono + seconds(3));
    auto got = drain(channel.receiver, handle.sender);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].user_id);
    EXPECT_EQ(got[1].user_id, "user-1");
}

// The channel holds 32 messages here. A ping that cannot be queued leaves daily_memo unset, so the
// same ping goes through once a slot is free.
TEST_F(Pings, AFullChannelDropsAndLeavesTheMemo) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(handle.sender.try_send(TelemetryMessage{{}, {}, {}, {}, "x"}));
    record_daily_active(handle, kSignedIn, wall, mono);
    EXPECT_FALSE(handle.daily_memo);
    (void)channel.receiver.recv();  // one slot free
    record_daily_active(handle, kSignedIn, wall, mono);
    EXPECT_TRUE(handle.daily_memo);
}

// A nonzero memo_lock makes record_daily_active give up rather than wait, so nothing is queued.
TEST_F(Pings, AHeldMemoDropsThePing) {
    handle.memo_lock = 1;
    record_daily_active(handle, kSignedIn, wall, mono);
    handle.memo_lock = 0;
    EXPECT_TRUE(drain(channel.receiver, handle.sender).empty());
}

// Pings with no attempt or with no identity are dropped, so only the third call queues a message.
TEST_F(Pings, ResultSavedNeedsAnAttemptAndAnIdentity) {
    record_result_saved(handle, kSignedIn, "job", std::nullopt);
    record_result_saved(handle, kSignedOut, "job", 1);
    record_result_saved(handle, kSignedIn, "job", 2);
    auto got = drain(channel.receiver, handle.sender);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "result_saved");
    EXPECT_EQ(got[0].job_id, "job");
    EXPECT_EQ(got[0].attempt, 2u);
}

// After the last sender goes, recv still returns the queued message and only then reports the end.
// After the receiver is destroyed, try_send fails.
TEST(Channel, ReceiverEndsWhenTheLastSenderGoesAndSendersFailWithoutReceiver) {
    auto c = make_channel();
    Sender copy = c.sender;
    c.sender.reset();
    ASSERT_TRUE(copy.try_send(TelemetryMessage{{}, {}, {}, {}, "a"}));
    copy.reset();
    EXPECT_EQ(c.receiver.recv()->kind, "a");
    EXPECT_FALSE(c.receiver.recv());

    auto d = make_channel();
    { Receiver gone = std::move(d.receiver); }
    EXPECT_FALSE(d.sender.try_send(TelemetryMessage{}));
}

}  // namespace
}  // namespace quilmark::monitoring

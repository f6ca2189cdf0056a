// The one scrolling-capture slot and the session's ready gate.
#include <gtest/gtest.h>

#include <thread>

#include "scroll_session/session.hpp"

using namespace quilmark;
using namespace quilmark::scroll_session;
using namespace std::chrono_literals;

// The slot is one process-wide place, so the test clears it at the end; a session's id has 36
// characters, and clearing with another session's id leaves the holder in place.
TEST(ScrollSlot, HoldsOneSessionAndIsClearedOnlyByItsOwnId) {
    auto first = new_session(nullptr, MonitorInfo{}, Rect{0, 0, 100, 100});
    auto second = new_session(nullptr, MonitorInfo{}, Rect{0, 0, 100, 100});
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(scroll_session_active());
    ASSERT_TRUE(occupy_slot(first));
    auto refused = occupy_slot(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kAnotherSession);
    EXPECT_EQ(current_session(), first);
    clear_slot(second->id);
    EXPECT_TRUE(scroll_session_active());
    clear_slot(first->id);
    EXPECT_FALSE(scroll_session_active());
    EXPECT_EQ(current_session(), nullptr);
}

// An unopened gate times out, returning false after 20 ms; opening it from another thread releases
// a waiter, and it then stays open, so even a zero wait succeeds.
TEST(ScrollSlot, ReadyOpensOnceForEveryWaiter) {
    auto s = new_session(nullptr, MonitorInfo{}, Rect{});
    EXPECT_FALSE(s->wait_ready(20ms));
    std::thread opener([&] {
        std::this_thread::sleep_for(30ms);
        s->open_ready();
    });
    EXPECT_TRUE(s->wait_ready(5s));
    opener.join();
    EXPECT_TRUE(s->wait_ready(0ms));
}

// If the session destroyed its still-joinable std::thread, std::terminate would end the run; the
// test passes only if the session detaches it.
TEST(ScrollSlot, ASamplerNeverJoinedIsDetachedWithTheSession) {
    std::atomic<bool> release{false};
    {
        auto s = new_session(nullptr, MonitorInfo{}, Rect{});
        SamplerThread t;
        t.thread = std::thread([&] {
            while (!release) std::this_thread::sleep_for(1ms);
        });
        s->set_sampler(std::move(t));
    }  // no terminate: the thread was detached
    // Lets the detached loop end; the sleep gives it time to see the flag and return.
    release = true;
    std::this_thread::sleep_for(5ms);
}

// The capture's busy guard: one trigger wins, the flag lives as long as the
// guard, wherever the guard has been moved.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "running/busy_guard.hpp"

using quilmark::BusyGuard;

TEST(BusyGuard, OnlyOneOfManySimultaneousTriggersWins) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::optional<BusyGuard>> held(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < held.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) {
            }
            held[i] = BusyGuard::acquire(flag);
            if (held[i]) ++winners;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(flag->load());
    held.clear();
    EXPECT_FALSE(flag->load());
}

TEST(BusyGuard, MovingKeepsTheFlagAndTheLastHolderClearsIt) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto guard = BusyGuard::acquire(flag);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(BusyGuard::acquire(flag));

    // Into a copyable closure, as a step posted to the main loop carries it.
    auto shared = std::make_shared<BusyGuard>(std::move(*guard));
    guard.reset();
    EXPECT_TRUE(flag->load());
    std::function<void()> step = [shared] {};
    shared.reset();
    EXPECT_TRUE(flag->load());
    step = nullptr;  // a step destroyed unrun releases the guard
    EXPECT_FALSE(flag->load());

    auto again = BusyGuard::acquire(flag);
    ASSERT_TRUE(again);
    again->release();
    EXPECT_FALSE(flag->load());
    again->release();
    EXPECT_FALSE(again->held());
    EXPECT_TRUE(BusyGuard::acquire(flag));
}

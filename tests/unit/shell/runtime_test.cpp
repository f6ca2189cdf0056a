// The runtime knows what still runs: draining waits for tasks, blocking work
// and its own threads, lets the caller's pump run meanwhile, and gives up
// after its limit without joining.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/quit.hpp"
#include "shell/shell.hpp"

using namespace std::chrono_literals;
using quilmark::shell::Runtime;

// First: the signal is process-wide and never lowered again.
TEST(QuitSignal, EndsSleepsAtOnceOnceRaised) {
    EXPECT_FALSE(quilmark::quit::requested());
    EXPECT_TRUE(quilmark::quit::sleep_for(1ms));
    quilmark::quit::request();
    EXPECT_TRUE(quilmark::quit::requested());
    EXPECT_FALSE(quilmark::quit::sleep_for(1h));
}

TEST(RuntimeDrain, WaitsForEveryKindOfWorkWhileThePumpRuns) {
    Runtime rt(2, 2);
    std::atomic<int> ended{0};
    std::atomic<bool> pumped{false};
    // A task that needs the pump (as a task waits for the main loop).
    rt.spawn([&] {
        while (!pumped.load()) std::this_thread::sleep_for(1ms);
        ++ended;
    });
    rt.spawn_blocking([&] {
        std::this_thread::sleep_for(50ms);
        ++ended;
    });
    // A long sleeper of its own that quitting wakes.
    rt.spawn_thread([&] {
        (void)quilmark::quit::sleep_for(1h);
        ++ended;
    });
    EXPECT_EQ(rt.running(), 3u);
    quilmark::quit::request();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(rt.drain(10s, [&] { pumped = true; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(rt.running(), 0u);
}

TEST(RuntimeDrain, GivesUpAfterItsLimitWhileWorkRunsOn) {
    std::atomic<bool> release{false};
    Runtime rt(1, 1);
    rt.spawn_blocking([&] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(rt.drain(100ms, nullptr));
    EXPECT_EQ(rt.running(), 1u);
    release = true;  // the destructor joins it
}

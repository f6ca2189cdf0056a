/*
 * Checks the bridge to a GLib main loop that runs on the test thread. post_and_wait called from a
 * worker thread runs its task on that loop thread, and called on the loop thread it runs the task
 * inline. post called from the loop thread queues the task behind the current one.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "mainloop/mainloop.hpp"

namespace ml = quilmark::mainloop;

TEST(MainLoop, PostAndWaitRunsOnTheLoopThreadAndInlineThere) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::atomic<bool> ran_on_main{false};
    bool inline_ran = false;
    std::thread worker([&] {
        EXPECT_FALSE(ml::is_main_thread());
        ml::post_and_wait([&] {
            ran_on_main = ml::is_main_thread();
            ml::post_and_wait([&] { inline_ran = true; });  // already on the loop: inline
        });
        ml::post([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    worker.join();
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(inline_ran);
    g_main_loop_unref(loop);
}

TEST(MainLoop, PostFromTheLoopIsQueuedNotRunInline) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<int> order;
    ml::post([&] {
        // Posted before 1 is recorded yet run after it, so the order 1, 2 shows post queues the
        // task.
        ml::post([&] { order.push_back(2); g_main_loop_quit(loop); });
        order.push_back(1);
    });
    g_main_loop_run(loop);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    g_main_loop_unref(loop);
}

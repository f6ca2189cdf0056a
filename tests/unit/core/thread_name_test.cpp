/*
 * kernel_thread_name cuts a name to its first 15 bytes, the Linux limit before the terminator. A
 * fresh thread reads its name back after set_current_thread_name, which shows the cut name is the
 * one actually applied.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "core/thread_name.hpp"

TEST(ThreadName, LongNamesAreCutToFifteenBytes) {
    EXPECT_EQ(quilmark::kernel_thread_name("quilmark-monitoring"), "quilmark-monito");
    EXPECT_EQ(quilmark::kernel_thread_name("quilmark-mac-recording"), "quilmark-mac-re");
    EXPECT_EQ(quilmark::kernel_thread_name("short"), "short");
    std::string name;
    std::thread([&] {
        quilmark::set_current_thread_name("quilmark-mac-scroll");
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    }).join();
    EXPECT_EQ(name, "quilmark-mac-sc");
}

// The thread recorded as the main thread may not block on the bridge; others may.
#include <gtest/gtest.h>

#include <thread>

#include "quilmark_capture.h"

TEST(BridgeMainThread, RecordedThreadIsRefusedOthersAreServed) {
    quilmark_capture_set_main_thread();
    uint8_t* buf = nullptr;
    intptr_t len = 0;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 10, 10, &buf, &len, &w, &h), 6);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(quilmark_microphone_request(), -1);

    int32_t status = -1;
    std::thread([&] {
        status = quilmark_capture_rgba(0, 0, 10, 10, &buf, &len, &w, &h);
        quilmark_capture_free(buf);
    }).join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(w, 10u);
}

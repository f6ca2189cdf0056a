// A display wider than 16384 pixels: capturing all of it is refused with 5,
// a part of it is served. Runs its own X server of 16400 × 16 pixels.
#include <gtest/gtest.h>

#include <memory>

#include "quilmark_capture.h"
#include "test_support/own_x_server.hpp"

namespace {

class WideServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test_support::OwnXServer>("16400x16x24");
        ASSERT_TRUE(server_->ready()) << "Xvfb did not start";
    }
    std::unique_ptr<test_support::OwnXServer> server_;
};

TEST_F(WideServer, WholeDisplayIsOversizedAPartIsNot) {
    uint8_t* buf = nullptr;
    intptr_t len = 0;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 16400, 16, &buf, &len, &w, &h), 5);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(quilmark_capture_rgba(0, 0, 16385, 16, &buf, &len, &w, &h), 5);
    ASSERT_EQ(quilmark_capture_rgba(10, 0, 16384, 16, &buf, &len, &w, &h), 0);
    EXPECT_EQ(w, 16384u);
    EXPECT_EQ(len, intptr_t(16384) * 16 * 4);
    quilmark_capture_free(buf);
}

}  // namespace

// The window size a page asks for through plugin:window|set_size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/shell.hpp"

namespace quilmark::shell {
namespace {

// window_length drops the fraction, raises anything below 1 to 1 and caps at 32767, the largest X
// window side, so 1000.9 gives 1000 and 0.4 gives 1.
TEST(WindowLength, WholePointsFromOneToTheLargestXWindow) {
    struct Case {
        double asked;
        int given;
    };
    const Case cases[] = {
        {840, 840},       {1000.9, 1000}, {0.4, 1},          {0, 1},           {-5, 1},
        {-1e300, 1},      {32767, 32767}, {32768, 32767},    {4294967296.0, 32767},
        {1e300, 32767},   {std::numeric_limits<double>::max(), 32767},
    };
    for (const Case& c : cases) {
        auto got = window_length(c.asked);
        ASSERT_TRUE(got) << c.asked;
        EXPECT_EQ(*got, c.given) << c.asked;
    }
    // NaN and both infinities give no value instead of being clamped.
    EXPECT_FALSE(window_length(std::nan("")));
    EXPECT_FALSE(window_length(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(window_length(-std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace quilmark::shell

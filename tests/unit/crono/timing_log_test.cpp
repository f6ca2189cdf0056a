// How the tests read the timing log: a mark's time, whatever its line's place.
#include <gtest/gtest.h>

#include "test_support/timing_log.hpp"

using test_support::last_mark_ms;

TEST(TimingLog, AMarkIsReadByItsTimeNotByItsLine) {
    // Written by two threads: the page's report after the curtain's mark,
    // though it came first.
    const std::string log =
        "12.5\tmostrada-0\n"
        "40.0\tjs-pintado-0\n"
        "831.1\ttelon-0\n"
        "831.0\tjs-pintado-0\n"
        "900.2\tjs-pintado-01\n"
        "901.0\tno-telon-0\n";
    EXPECT_EQ(last_mark_ms(log, "mostrada-0"), 12.5);
    EXPECT_EQ(last_mark_ms(log, "js-pintado-0"), 831.0);  // the last of two, not a longer stage
    EXPECT_EQ(last_mark_ms(log, "telon-0"), 831.1);       // nor one that ends like it
    EXPECT_LT(*last_mark_ms(log, "js-pintado-0"), *last_mark_ms(log, "telon-0"));
    EXPECT_EQ(last_mark_ms(log, "telon-1"), std::nullopt);
    EXPECT_EQ(last_mark_ms("old\n\ttelon-0\nx\ttelon-0\n", "telon-0"), std::nullopt);
}

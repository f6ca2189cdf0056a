// The values the freeze thread stages for a capture's displays: what a capture
// that has ended (or that a newer one replaced) stages late is let go of at
// once, never held until the next capture.
#include <gtest/gtest.h>

#include <memory>

#include "windows_mgr/staged.hpp"

namespace quilmark::windows_mgr {
namespace {

using Picture = std::shared_ptr<int>;

TEST(Staged, EachDisplayOfTheCurrentCaptureIsTakenOnce) {
    Staged<Picture> staged;
    staged.put(3, 0, std::make_shared<int>(30));
    staged.put(3, 1, std::make_shared<int>(31));
    staged.put(3, 1, std::make_shared<int>(32));  // the same display again: the newer value
    EXPECT_TRUE(staged.holds(3, 0));
    EXPECT_FALSE(staged.holds(4, 0));
    EXPECT_EQ(**staged.take(3, 1), 32);
    EXPECT_FALSE(staged.take(3, 1));
    // A newer capture's first value lets go of every older one.
    staged.put(5, 1, std::make_shared<int>(50));
    EXPECT_FALSE(staged.holds(3, 0));
    EXPECT_TRUE(staged.holds(5, 1));
}

TEST(Staged, ALateValueOfAnEndedOrOlderCaptureIsLetGoOfAtOnce) {
    Staged<Picture> staged;
    staged.put(3, 0, std::make_shared<int>(30));
    // Capture 3 ends (the generation moves on to 4) while the freeze thread
    // still copies display 1's picture, and stages it afterwards.
    staged.end_before(4);
    EXPECT_FALSE(staged.holds(3, 0));
    Picture late = std::make_shared<int>(31);
    std::weak_ptr<int> watched = late;
    staged.put(3, 1, std::move(late));
    EXPECT_FALSE(staged.holds(3, 1));
    EXPECT_TRUE(watched.expired());

    // The next capture stages as usual, and a capture older than it cannot
    // push its values out.
    staged.put(5, 0, std::make_shared<int>(50));
    staged.put(4, 0, std::make_shared<int>(40));
    EXPECT_TRUE(staged.holds(5, 0));
    EXPECT_FALSE(staged.holds(4, 0));
}

}  // namespace
}  // namespace quilmark::windows_mgr

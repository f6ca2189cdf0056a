// The copy made ahead holds the very bytes the copy action offers for the same
// selection: the selection cut from its display and encoded as copy_image does.
#include <gtest/gtest.h>

#include "capture/frozen.hpp"
#include "commands/prepared_copy.hpp"
#include "encode/png.hpp"

using namespace quilmark;

namespace {

std::shared_ptr<const FrozenDisplay> frozen(uint32_t id, int32_t x, uint32_t w, uint32_t h) {
    FrozenDisplay f;
    f.monitor.id = id;
    f.monitor.x = x;
    f.monitor.width = w;
    f.monitor.height = h;
    f.image = RgbaImage(w, h);
    for (uint32_t py = 0; py < h; ++py)
        for (uint32_t px = 0; px < w; ++px) {
            uint8_t* p = f.image.at(px, py);
            p[0] = uint8_t(px * 7);
            p[1] = uint8_t(py * 3);
            p[2] = uint8_t(id * 90 + px * py);
            p[3] = 255;
        }
    return std::make_shared<const FrozenDisplay>(std::move(f));
}

}  // namespace

// Both displays are 320 by 200, the second starting at x 320. The regions lie inside the second
// display, across the seam (300 to 360) and over the whole first display; for each, the prepared
// copy must match the plain crop's size and its PNG bytes byte for byte.
TEST(MakePreparedCopy, SameBytesAsTheCopyActionAndNothingForARegionOffScreen) {
    const capture::FrozenList displays{frozen(0, 0, 320, 200), frozen(1, 320, 320, 200)};
    for (const Rect& region : {Rect{400, 30, 150, 90}, Rect{300, 0, 60, 200}, Rect{0, 0, 320, 200}}) {
        auto crop = capture::crop_frozen_region(displays, region);
        ASSERT_TRUE(crop);
        auto plain = encode::png::encode_png(*crop, true);
        ASSERT_TRUE(plain);
        auto made = commands::make_prepared_copy(displays, region);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->width, crop->width);
        EXPECT_EQ(made->height, crop->height);
        EXPECT_TRUE(made->png == *plain) << region.x << "," << region.y;
    }
    // A region that no display covers, or an empty display list, yields no prepared copy.
    EXPECT_FALSE(commands::make_prepared_copy(displays, Rect{5000, 5000, 10, 10}));
    EXPECT_FALSE(commands::make_prepared_copy({}, Rect{0, 0, 10, 10}));
}

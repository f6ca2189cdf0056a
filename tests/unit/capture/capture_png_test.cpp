// A frozen display keeps its picture, and its PNG bands come afterwards, each
// readable as soon as it is made.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/freeze.hpp"
#include "core/pending_blocks.hpp"
#include "encode/png.hpp"

using namespace std::chrono_literals;

TEST(FrozenDisplay, KeepsThePictureAndMakesItsBandsAfterwards) {
    quilmark::RgbaImage image(5, 9);
    // The bytes follow i*7 modulo 256, a varying pattern, so bands that are misplaced or mixed up
    // change the joined result.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7);
    quilmark::MonitorInfo monitor{"Display #9", 1, 1920, 0, 5, 9, 1.0, false};
    quilmark::RgbaImage seen;
    // The callback sees the picture during frozen_display, while the bands stay unmade until
    // encode_png_bands runs.
    auto frozen = quilmark::capture::frozen_display(monitor, image, [&](const quilmark::RgbaImage& p) { seen = p; });
    ASSERT_TRUE(frozen.ok()) << frozen.error().display();
    EXPECT_EQ(frozen->monitor, monitor);
    EXPECT_EQ(frozen->image, image);
    EXPECT_EQ(seen, image);
    ASSERT_EQ(frozen->png_bands->size(), quilmark::capture::kFreezeBands);
    EXPECT_FALSE(frozen->png_bands->wait(0, 0ms).ok());  // not made yet

    // A reader waiting on the last band gets it once the maker is done.
    std::optional<quilmark::Result<std::vector<uint8_t>>> last;
    // The reader blocks for up to 10 s on the last band and is released once encode_png_bands puts
    // it.
    std::thread reader([&] { last.emplace(frozen->png_bands->wait(quilmark::capture::kFreezeBands - 1, 10s)); });
    quilmark::capture::encode_png_bands(*frozen);
    reader.join();
    ASSERT_TRUE(last && last->ok());

    std::vector<uint8_t> joined;
    // Each band decodes on its own, and appending their rows in order rebuilds the whole image, so
    // the bands split the rows without gaps or overlap.
    for (size_t k = 0; k < quilmark::capture::kFreezeBands; ++k) {
        auto band = frozen->png_bands->wait(k, 0ms);
        ASSERT_TRUE(band.ok()) << band.error().display();
        auto rows = quilmark::encode::png::decode_png(*band);
        ASSERT_TRUE(rows.ok()) << rows.error().display();
        joined.insert(joined.end(), rows->pixels.begin(), rows->pixels.end());
    }
    EXPECT_EQ(joined, image.pixels);
    EXPECT_EQ(**last, *frozen->png_bands->wait(quilmark::capture::kFreezeBands - 1, 0ms));
}

TEST(FrozenDisplay, AFewRowsHaveNoBands) {
    // With fewer rows than kFreezeBands there are no bands at all: the size is 0 and waiting for
    // band 0 fails.
    quilmark::RgbaImage image(3, quilmark::capture::kFreezeBands - 1);
    auto frozen = quilmark::capture::frozen_display(quilmark::MonitorInfo{}, image);
    ASSERT_TRUE(frozen.ok());
    quilmark::capture::encode_png_bands(*frozen);
    EXPECT_EQ(frozen->png_bands->size(), 0u);
    EXPECT_FALSE(frozen->png_bands->wait(0, 0ms).ok());
}

TEST(PendingBlocks, AFailureReachesEveryBlockNotYetMade) {
    quilmark::PendingBlocks blocks(3);
    blocks.put(0, {1, 2});
    // A second put for a block that is already made is ignored, so block 0 keeps {1, 2}.
    blocks.put(0, {9});  // made once
    std::optional<quilmark::Result<std::vector<uint8_t>>> waited;
    std::thread reader([&] { waited.emplace(blocks.wait(2, 10s)); });
    // fail wakes the reader waiting on block 2 with the failure text, and block 1, which was never
    // made, fails too.
    blocks.fail("sin memoria");
    reader.join();
    ASSERT_TRUE(waited && !waited->ok());
    EXPECT_EQ(waited->error().display(), "sin memoria");
    EXPECT_EQ(*blocks.wait(0, 0ms), (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(blocks.wait(1, 0ms).ok());
    // Block 3 is beyond the three blocks, so the wait fails at once instead of waiting 10 s.
    EXPECT_FALSE(blocks.wait(3, 10s).ok());  // no such block: at once
}

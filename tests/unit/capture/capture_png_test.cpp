// A frozen display keeps its picture and a PNG of it, whole and in bands.
#include <gtest/gtest.h>

#include "capture/freeze.hpp"
#include "encode/png.hpp"

TEST(PngEncodeThread, KeepsThePictureAndItsPng) {
    quilmark::RgbaImage image(5, 9);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7);
    quilmark::MonitorInfo monitor{"Display #9", 1, 1920, 0, 5, 9, 1.0, false};
    auto frozen = quilmark::capture::png_encode_thread(monitor, image);
    ASSERT_TRUE(frozen.ok()) << frozen.error().display();
    EXPECT_EQ(frozen->monitor, monitor);
    EXPECT_EQ(frozen->image, image);
    auto decoded = quilmark::encode::png::decode_png(frozen->png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, image);
    ASSERT_EQ(frozen->png_bands.size(), quilmark::capture::kFreezeBands);
    std::vector<uint8_t> joined;
    for (const auto& band : frozen->png_bands) {
        auto rows = quilmark::encode::png::decode_png(band);
        ASSERT_TRUE(rows.ok()) << rows.error().display();
        joined.insert(joined.end(), rows->pixels.begin(), rows->pixels.end());
    }
    EXPECT_EQ(joined, image.pixels);
}

/*
 * Compares a rendered image channel by channel with a PNG fixture on disk. dir picks the fixture
 * folder and updating reads the switch. expect_matches combines the two: in update mode it writes
 * the image and returns. Otherwise it reads the fixture, requires equal sizes, counts every
 * differing channel value and reports the first one.
 */
#pragma once
// Golden images: small PNG fixtures from our own build. With
// QUILMARK_UPDATE_GOLDEN=1 the fixtures are rewritten instead of compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/types.hpp"
#include "encode/decode.hpp"
#include "encode/png.hpp"

namespace golden {

inline std::filesystem::path dir() {
    // A non-empty QUILMARK_SOURCE_DIR wins, so fixtures are read from and written to the golden
    // folder under that source tree; an unset or empty value falls back to the compiled-in path.
    if (const char* src = std::getenv("QUILMARK_SOURCE_DIR"); src && *src)
        return std::filesystem::path(src) / "tests/unit/encode/golden";
    return QM_GOLDEN_DIR;  // set by the build
}

inline bool updating() {
    const char* v = std::getenv("QUILMARK_UPDATE_GOLDEN");
    // Only the exact string 1 turns updating on; any other value, such as true, compares as usual.
    return v && std::string(v) == "1";
}

inline void expect_matches(const quilmark::RgbaImage& img, const std::string& name) {
    const auto path = dir() / (name + ".png");
    if (updating()) {
        // Writes at the image's own size, so the fixture holds these exact pixels, and the test
        // passes without any comparison.
        ASSERT_TRUE(quilmark::encode::png::write_png_file(path, img, img.width, img.height));
        return;
    }
    auto want = quilmark::encode::read_image_file(path);
    ASSERT_TRUE(want) << path << ": " << want.error().display() << " (run with QUILMARK_UPDATE_GOLDEN=1 to create)";
    // A size mismatch stops the check here, because the loop below indexes both images with the
    // same coordinates.
    ASSERT_EQ(want->width, img.width) << name;
    ASSERT_EQ(want->height, img.height) << name;
    size_t diffs = 0;
    std::string first;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (img.at(x, y)[c] != want->at(x, y)[c]) {
                    // Only the first difference is described; the rest are just counted into
                    // diffs.
                    if (!diffs++)
                        first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                                ": got " + std::to_string(img.at(x, y)[c]) + " want " +
                                std::to_string(want->at(x, y)[c]);
                }
    EXPECT_EQ(diffs, 0u) << name << " differs from its golden image, first at " << first;
}

}  // namespace golden

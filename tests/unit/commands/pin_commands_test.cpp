// The pinned-image path check, the text result map as its two commands read
// it, and the colour under the pointer in the frozen pictures.
#include <gtest/gtest.h>

#include "commands/cursor_commands.hpp"
#include "commands/ocr_result.hpp"
#include "commands/pin_commands.hpp"

namespace fs = std::filesystem;
using namespace quilmark;
using namespace quilmark::commands;

namespace {

// The data folder is a fixed path that need not exist. Accepted paths are absolute and lie at or
// under data_dir/pins, compared by component, so "pins2" and "pinsa.png" fail; "." and repeated
// separators are tolerated, while any ".." fails even when the path would end up back in pins.
TEST(EnsurePinnedPath, AcceptsOnlyPathsInsideThePinsFolder) {
    const fs::path data_dir = "/tmp/dornavel";
    struct Case {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"/tmp/dornavel/pins/pin-20250101-120000000.png", true},
        {"/tmp/dornavel/pins", true},
        {"/tmp/dornavel/pins/", true},
        {"/tmp//dornavel///pins//a.png", true},     // repeated separators
        {"/tmp/dornavel/./pins/a.png", true},
        {"/tmp/dornavel/pins/missing/a.png", true},  // the file need not exist
        {"/tmp/dornavel/pins/../sessions/abc/capture.png", false},
        {"/tmp/dornavel/pins/sub/../../pins/a.png", false},  // any ".." at all
        {"/tmp/dornavel/sessions/0123456789/capture.png", false},
        {"/tmp/dornavel/pins2/a.png", false},  // sibling whose name starts with "pins"
        {"/tmp/dornavel/pinsa.png", false},
        {"/tmp/dornavel", false},
        {"tmp/dornavel/pins/a.png", false},  // relative
        {"pins/a.png", false},
        {"", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        auto r = ensure_pinned_path(data_dir, c.path);
        EXPECT_EQ(bool(r), c.accepted) << c.path;
        // An accepted path comes back exactly as given, not normalised:
        // "/tmp//dornavel///pins//a.png" keeps its doubled separators.
        if (r) EXPECT_EQ(r->string(), c.path);
        else EXPECT_EQ(r.error().display(), "esa imagen no es una captura anclada") << c.path;
    }
}

// The result map is keyed by window label and outlives each call; the test forgets both of its
// entries so none remain for later tests.
TEST(OcrResultMap, EachWindowReadsItsOwnTextUntilItIsForgotten) {
    remember_ocr_result("ocr-result-a", "first text");
    remember_ocr_result("ocr-result-b", "second\n\ntext");
    EXPECT_EQ(*ocr_result_text("ocr-result-a"), "first text");
    EXPECT_EQ(*ocr_result_text("ocr-result-b"), "second\n\ntext");

    // Forgetting one label leaves the other's entry in place.
    forget_ocr_result("ocr-result-a");
    auto gone = ocr_result_text("ocr-result-a");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "OCR result window is no longer available.");
    EXPECT_EQ(*ocr_result_text("ocr-result-b"), "second\n\ntext");

    // A label is looked up exactly, and a window without an entry copies
    // nothing (the clipboard is never reached here).
    EXPECT_FALSE(ocr_result_text("OCR-RESULT-B"));
    EXPECT_FALSE(ocr_result_text("main"));
    auto copy = ocr_result_copy("ocr-result-a", "anything");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().display(), "OCR result window is no longer available.");

    // Remembering a label again replaces its text rather than adding a second entry.
    remember_ocr_result("ocr-result-b", "replaced");
    EXPECT_EQ(*ocr_result_text("ocr-result-b"), "replaced");
    forget_ocr_result("ocr-result-b");
}

// Builds a display at logical origin (x, y), w by h logical pixels, whose picture is scale times
// larger each way, so a pointer offset is multiplied by scale to find the picture pixel.
std::shared_ptr<const FrozenDisplay> frozen(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t scale) {
    auto d = std::make_shared<FrozenDisplay>();
    d->monitor = MonitorInfo{"Display", 0, x, y, w, h, double(scale), false};
    d->image = RgbaImage(w * scale, h * scale);
    // Each pixel: red = column, green = row, blue = 7.
    for (uint32_t r = 0; r < d->image.height; ++r)
        for (uint32_t c = 0; c < d->image.width; ++c) {
            uint8_t* p = d->image.at(c, r);
            p[0] = uint8_t(c), p[1] = uint8_t(r), p[2] = 7, p[3] = 255;
        }
    return d;
}

TEST(FrozenColorAt, PicksThePixelUnderThePointer) {
    // Two side-by-side displays: the first covers x 0 to 99 at scale 1; the second starts at x
    // 100, 60 by 40 logical pixels at scale 2, so its picture is 120 by 80.
    const std::vector<std::shared_ptr<const FrozenDisplay>> displays = {frozen(0, 0, 100, 50, 1),
                                                                        frozen(100, 0, 60, 40, 2)};
    EXPECT_EQ(*frozen_color_at(displays, 0, 0, std::nullopt), "#000007");  // top-left edge
    // At (99, 49) on the scale-1 display the pixel has red 99, green 49, blue 7, that is 0x63,
    // 0x31, 0x07; "hex" gives the same form as no format.
    EXPECT_EQ(*frozen_color_at(displays, 99, 49, "hex"), "#633107");
    EXPECT_EQ(*frozen_color_at(displays, 100, 0, std::nullopt), "#000007");  // x + width: the next display
    EXPECT_EQ(*frozen_color_at(displays, 110, 3, std::nullopt), "#140607");  // 2x: dx 10 reads column 20
    // The same pixel as decimal channels: dx 10 and dy 3 double to column 20 and row 6, with blue
    // 7.
    EXPECT_EQ(*frozen_color_at(displays, 110, 3, "rgb"), "rgb(20, 6, 7)");

    // x 160 is 100 + 60, one past the second display's right edge, and no display covers it.
    auto none = frozen_color_at(displays, 160, 0, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "鼠标所在屏幕没有可用的截图");
    // An empty display list answers the same error as a point outside every display.
    EXPECT_EQ(frozen_color_at({}, 0, 0, std::nullopt).error().display(), "鼠标所在屏幕没有可用的截图");
    // Format names are matched by case: "HEX" is refused though "hex" is accepted.
    EXPECT_EQ(frozen_color_at(displays, 5, 5, "HEX").error().display(), "不支持的颜色格式");
}

TEST(FrozenColorAt, APixelOutsideThePictureBufferIsRefused) {
    // Monitor and picture both claim 10 by 10, but the buffer is then cut to one row of 10 RGBA
    // pixels, 40 bytes.
    auto d = std::make_shared<FrozenDisplay>();
    d->monitor = MonitorInfo{"Display", 0, 0, 0, 10, 10, 1.0, true};
    d->image = RgbaImage(10, 10);
    d->image.pixels.resize(10 * 4);  // a buffer holding one row only
    const std::vector<std::shared_ptr<const FrozenDisplay>> displays = {d};
    // (9, 0) is the last pixel of the row that remains, so it is still read, and its bytes read as
    // zero.
    EXPECT_EQ(*frozen_color_at(displays, 9, 0, std::nullopt), "#000000");
    // Row 5 would start at byte 5 × 10 × 4 = 200, past the 40-byte buffer.
    auto r = frozen_color_at(displays, 0, 5, "nonsense");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "取色位置超出截图范围");  // checked before the format
}

// Each pair of digits after "#" becomes one decimal channel: "ff" 255, "80" 128, "00" 0.
TEST(HexToRgbText, ReadsTwoDigitsPerChannel) {
    EXPECT_EQ(hex_to_rgb_text("#ff8000"), "rgb(255, 128, 0)");
    EXPECT_EQ(hex_to_rgb_text("#000000"), "rgb(0, 0, 0)");
}

}  // namespace

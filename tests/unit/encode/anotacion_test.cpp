/*
 * Tests the annotation rasteriser on small generated images. Whole renders are compared with
 * stored golden images, with the untouched fixture, or with images built directly through
 * stamp_disc and pixelate. The sizing helpers are checked with worked numbers, and PNG pictures
 * for text_image marks are passed in as Base64 data URLs made with libsodium.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>

#include "encode/anotacion.hpp"
#include "encode/png.hpp"
#include "golden.hpp"

using namespace quilmark::encode::anotacion;
using quilmark::RgbaImage;

namespace {

// 64x48 fixture: a gradient with a checker, a transparent band at the bottom
// right and a half-transparent band on the left.
RgbaImage base() {
    RgbaImage img(64, 48);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = img.at(x, y);
            // Checker cells are 4x4 pixels, and green alternates between 200 and 60.
            const bool check = ((x / 4) + (y / 4)) % 2;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(check ? 200 : 60);
            p[2] = uint8_t(y * 5);
            // Alpha is 0 in the corner x >= 40, y >= 36, 128 in the six left columns, and 255
            // elsewhere.
            p[3] = (x >= 40 && y >= 36) ? 0 : (x < 6 ? 128 : 255);
        }
    return img;
}

// Only corners and colour are set; size, rotation, text and points keep their defaults.
Anotacion mark(std::string kind, float x1, float y1, float x2, float y2, std::string color = "#1e90ff") {
    Anotacion a;
    a.kind = std::move(kind);
    a.x1 = x1, a.y1 = y1, a.x2 = x2, a.y2 = y2;
    a.color = std::move(color);
    return a;
}

// img is taken by value, so by default each call draws on a fresh base(), and a caller's image is
// never changed.
RgbaImage drawn(const std::vector<Anotacion>& list, RgbaImage img = base()) {
    render_annotations(img, list);
    return img;
}

// `pad`: make the Base64 end in '=' (a byte after IEND is ignored by decoders).
std::string png_data_url(const RgbaImage& pic, bool pad = false) {
    auto bytes = quilmark::encode::png::encode_png(pic, true);
    // A byte count divisible by 3 encodes with no '='. One extra byte forces padding: 300 bytes
    // give 400 characters, 301 give 404 ending in "==".
    if (pad && bytes->size() % 3 == 0) bytes->push_back(0);
    // ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, which the resize below
    // drops.
    std::string b64(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), bytes->data(), bytes->size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "data:image/png;base64," + b64;
}

RgbaImage small_picture() {
    // The top five rows are opaque, the bottom five have alpha 100, and green rises by 20 per
    // column.
    RgbaImage pic(12, 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            uint8_t* p = pic.at(x, y);
            p[0] = 250, p[1] = uint8_t(20 * x), p[2] = 30, p[3] = uint8_t(y < 5 ? 255 : 100);
        }
    return pic;
}

// Counts pixels whose four bytes differ; both images must be the same size.
int count_pixels(const RgbaImage& a, const RgbaImage& b) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0) ++n;
    return n;
}

}  // namespace

TEST(RenderAnnotations, GoldenImagesForEveryKind) {
    Anotacion thin = mark("rounded_box", 0.3f, 0.3f, 0.7f, 0.8f, "#22c55e");
    thin.size = 1.5f;
    Anotacion sized_arrow = mark("arrow", 0.1f, 0.9f, 0.8f, 0.2f);
    sized_arrow.size = 40;  // ignored: arrows use the automatic width
    Anotacion brush = mark("brush", 0, 0, 0, 0, "#ff00ff");
    brush.points = {{-0.2f, 0.5f}, {0.3f, 0.1f}, {0.6f, 0.9f}, {1.0f, 1.0f}};
    Anotacion mosaic = mark("mosaic", 0, 0, 0, 0);
    mosaic.points = {{0.0f, 0.0f}, {0.5f, 0.4f}, {1.2f, 0.95f}};
    mosaic.size = 9;
    // Anchored left of the image, so only part of the picture lands on it.
    Anotacion picture = mark("text_image", -0.1f, 0.6f, 0, 0);
    picture.text = png_data_url(small_picture());
    Anotacion wide_line = mark("line", 0.1f, 0.2f, 0.9f, 0.6f, "ffcc00");
    wide_line.size = 100;  // clamped to 64: discs of radius 32

    const std::vector<std::pair<std::string, std::vector<Anotacion>>> cases = {
        {"box_fractional_edges", {mark("box", -0.2f, 0.01f, 1.3f, 0.999f)}},
        {"rounded_box_thin", {thin}},
        {"ellipse", {mark("ellipse", 0.9f, 0.85f, 0.15f, 0.1f, "#ef4444")}},
        {"ellipse_degenerate", {mark("ellipse", 0.5f, 0.5f, 0.5f, 0.5f)}},
        {"line", {mark("line", 0.05f, 0.95f, 0.97f, 0.04f, "#000000")}},
        {"line_wide", {wide_line}},
        {"line_zero_length", {mark("line", 0.5f, 0.5f, 0.5f, 0.5f)}},
        {"arrow", {sized_arrow}},
        {"brush", {brush}},
        {"highlight", {mark("highlight", 0.5f, 0.5f, 1.0f, 1.0f, "#ffff00")}},
        {"mosaic_stroke", {mosaic}},
        {"mosaic_box_border", {mark("mosaic_box", 0.6f, 0.5f, 1.0f, 1.0f)}},
        {"text_image_partly_outside", {picture}},
        {"step_no_label", {mark("step", 0.98f, 0.02f, 0, 0, "#3b82f6")}},
        {"stacked",
         {mark("highlight", 0, 0, 0.5f, 0.5f, "#00ffff"), mark("box", 0.2f, 0.2f, 0.8f, 0.8f),
          mark("mosaic_box", 0.1f, 0.1f, 0.4f, 0.4f), mark("arrow", 0.9f, 0.1f, 0.5f, 0.5f, "#000")}},
    };
    for (const auto& [name, list] : cases) {
        SCOPED_TRACE(name);
        RgbaImage img = drawn(list);
        // Keeps a golden image from being recorded for a mark that changed nothing.
        EXPECT_NE(img, base()) << name << " drew nothing";
        golden::expect_matches(img, name);
    }
}

TEST(RenderAnnotations, MarksThatDrawNothing) {
    Anotacion no_points = mark("brush", 0, 0, 0, 0);
    Anotacion no_points_mosaic = mark("mosaic", 0, 0, 0, 0);
    Anotacion jpeg = mark("text_image", 0.1f, 0.1f, 0, 0);
    jpeg.text = "data:image/jpeg;base64,/9j/4AAQ";
    Anotacion stray_bits = mark("text_image", 0.1f, 0.1f, 0, 0);
    stray_bits.text = "data:image/png;base64,QR==";
    Anotacion no_padding = mark("text_image", 0.1f, 0.1f, 0, 0);
    no_padding.text = png_data_url(small_picture(), true);
    ASSERT_EQ(no_padding.text.back(), '=');
    // padded keeps its trailing '=' and must draw. no_padding loses it and must draw nothing, so
    // unpadded Base64 is refused.
    Anotacion padded = no_padding;
    while (no_padding.text.back() == '=') no_padding.text.pop_back();
    EXPECT_NE(drawn({padded}), base());
    Anotacion bad_png = mark("text_image", 0.1f, 0.1f, 0, 0);
    bad_png.text = "data:image/png;base64,iVBORw0KGgo=";
    // Each list must leave base() unchanged. The cases are no marks, strokes without points, an
    // unknown kind, a text with no label, a non-PNG data URL, stray Base64 bits, missing padding,
    // and a bad PNG.
    const std::vector<Anotacion> none[] = {
        {},
        {no_points},
        {no_points_mosaic},
        {mark("sparkle", 0, 0, 1, 1)},
        {mark("text", 0.5f, 0.5f, 0, 0)},  // empty label
        {jpeg},
        {stray_bits},
        {no_padding},
        {bad_png},
    };
    for (size_t i = 0; i < std::size(none); ++i) EXPECT_EQ(drawn(none[i]), base()) << "case " << i;
    // An empty image stays as it is.
    RgbaImage empty(0, 10);
    // A zero-width image is left as it is.
    render_annotations(empty, {mark("box", 0, 0, 1, 1)});
    EXPECT_EQ(empty, RgbaImage(0, 10));
}

// A click with the brush or the mosaic brush leaves one point: it is burned
// as the preview shows it, a dot or a pixelated square around the point.
TEST(RenderAnnotations, OnePointStrokes) {
    Anotacion dot = mark("brush", 0, 0, 0, 0, "#000000");
    dot.points = {{0.5f, 0.5f}};
    dot.size = 6;
    RgbaImage want = base();
    // Size 6 at the centre of 64x48 is a disc of radius 3 at pixel (32, 24).
    stamp_disc(want, 32, 24, Rgb{0, 0, 0}, 3.0f);
    EXPECT_EQ(drawn({dot}), want);

    Anotacion click = mark("mosaic", 0, 0, 0, 0);
    click.points = {{0.5f, 0.5f}};
    click.size = 12;
    want = base();
    // Size 12 reaches 6 pixels each way from (32, 24): x 26..38 and y 18..30.
    pixelate(want, 26, 18, 38, 30);
    const RgbaImage got = drawn({click});
    EXPECT_EQ(got, want);
    // More than 100 changed pixels shows the equality above is not met by an unchanged image.
    EXPECT_GT(count_pixels(got, base()), 100);
}

// A mosaic brush is not held to the 64-pixel stroke limit: at a display
// scale of 2 its widest setting arrives as 128 image pixels.
TEST(RenderAnnotations, WideMosaicStroke) {
    RgbaImage img(300, 300);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t((x * 7 + y * 3) % 256), p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = 255;
        }
    Anotacion wide = mark("mosaic", 0, 0, 0, 0);
    wide.points = {{0.5f, 0.5f}};
    wide.size = 128;
    // The requested 128 comes back unclamped, and the pixelated square is 150 ± 64.
    EXPECT_EQ(mosaic_width(wide, 300, 300), 128.0f);
    RgbaImage want = img;
    pixelate(want, 150 - 64, 150 - 64, 150 + 64, 150 + 64);
    render_annotations(img, {wide});
    EXPECT_EQ(img, want);
    wide.size = 1e9f;
    // 1e9 comes back as 300 on a 300x200 image.
    EXPECT_EQ(mosaic_width(wide, 300, 200), 300.0f);
}

TEST(RenderAnnotations, IdenticalKinds) {
    // blur and mosaic_box draw alike, and swapping the corners changes nothing.
    EXPECT_EQ(drawn({mark("blur", 0.1f, 0.2f, 0.9f, 0.7f)}), drawn({mark("mosaic_box", 0.9f, 0.7f, 0.1f, 0.2f)}));
    // With no size set, a rounded box draws the same pixels as a box on this fixture.
    EXPECT_EQ(drawn({mark("rounded_box", 0.1f, 0.2f, 0.9f, 0.7f)}), drawn({mark("box", 0.1f, 0.2f, 0.9f, 0.7f)}));
}

TEST(RenderAnnotations, TextImageRejectsOversizedPicture) {
    RgbaImage huge(16385, 1);
    // The pixels are opaque so that an accepted picture visibly changes the image. 16384 pixels
    // wide is accepted; one more is not.
    for (size_t i = 3; i < huge.pixels.size(); i += 4) huge.pixels[i] = 255;
    Anotacion a = mark("text_image", 0, 0, 0, 0);
    a.text = png_data_url(huge);
    EXPECT_EQ(drawn({a}), base());
    RgbaImage ok(16384, 1);
    for (size_t i = 3; i < ok.pixels.size(); i += 4) ok.pixels[i] = 255;
    a.text = png_data_url(ok);
    EXPECT_NE(drawn({a}), base());
}

TEST(RasterRules, DerivedSizes) {
    EXPECT_EQ(base_stroke(1000), 3);
    EXPECT_EQ(base_stroke(4000), 9);
    EXPECT_EQ(base_stroke(600), 3);
    EXPECT_EQ(base_stroke(3000), 8);  // 7.5 rounds away from zero
    Anotacion box = mark("box", 0, 0, 1, 1);
    box.size = 100;
    // Size 100 is clamped to the 64 maximum (half 32), and size 0.2 is raised to 1 (half 0.5).
    EXPECT_EQ(stroke_width(box, 1000) / 2, 32.0f);
    box.size = 0.2f;
    EXPECT_EQ(stroke_width(box, 1000) / 2, 0.5f);
    Anotacion text = mark("text", 0, 0, 0, 0);
    text.size = 20;
    // An explicit size is used as given, up to 144. Without one, the size comes from the second
    // argument: 24 at 1000 and 10 at 200.
    EXPECT_EQ(text_font_size(text, 1000), 20);
    text.size.reset();
    EXPECT_EQ(text_font_size(text, 1000), 24);
    EXPECT_EQ(text_font_size(text, 200), 10);
    text.size = 1000;
    EXPECT_EQ(text_font_size(text, 1000), 144);
    EXPECT_EQ(step_radius(100), 15.0f);
    EXPECT_EQ(step_radius(2600), 60.0f);
    EXPECT_EQ(step_font_size(1300), 58);  // round(1.15 * 50) = 57.5 -> 58
    // In these cases blocks stay between 6 (at 47 and 48) and 40 (at 400 and 800); 200 gives 25.
    EXPECT_EQ(mosaic_block(47), 6);
    EXPECT_EQ(mosaic_block(48), 6);
    EXPECT_EQ(mosaic_block(400), 40);
    EXPECT_EQ(mosaic_block(800), 40);
    EXPECT_EQ(mosaic_block(200), 25);
}

TEST(RasterRules, CornersRoundAndClamp) {
    Anotacion a = mark("box", -0.5f, 0.5f, 2.0f, 1.0f);
    // On 64x48, x corners -32 and 128 clamp to 0 and 63. y 0.5 gives row 24, and y 1.0 gives 48,
    // clamped to the last row 47.
    EXPECT_EQ(annotation_box(a, 64, 48), (PixelBox{0, 24, 63, 47}));
    a.x1 = 0.5f / 64.0f;  // 0.5 px rounds away from zero
    EXPECT_EQ(annotation_box(a, 64, 48).px1, 1);
}

TEST(RasterRules, TinyStrokeCoversSinglePixelsFully) {
    RgbaImage img(20, 20);
    Anotacion box = mark("box", 0.25f, 0.25f, 0.75f, 0.75f, "#102030");
    box.size = 0.2f;
    // Corners 0.25 and 0.75 of 20 are pixels 5 and 15. Size 0.2 becomes a one-pixel line drawn at
    // full colour and opacity on the transparent image.
    render_annotations(img, {box});
    int touched = 0;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint8_t* p = img.at(x, y);
            const bool on_outline = (x == 5 || x == 15 || y == 5 || y == 15) && x >= 5 && x <= 15 && y >= 5 && y <= 15;
            if (on_outline) {
                EXPECT_EQ(p[0], 0x10) << x << "," << y;
                EXPECT_EQ(p[3], 255);
                ++touched;
            } else {
                EXPECT_EQ(p[3], 0) << x << "," << y;
            }
        }
    // The outline of an 11x11 square is 4 × 11 − 4 = 40 pixels.
    EXPECT_EQ(touched, 40);
}

TEST(RasterRules, HighlightOverTransparentPixelsMakesThemOpaque) {
    RgbaImage img(4, 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i] = 100;  // red 100, alpha 0
    // The colour of the transparent pixels still takes part in the mix, and they come out opaque.
    render_annotations(img, {mark("highlight", 0, 0, 1, 1, "#ff0000")});
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        EXPECT_EQ(img.pixels[i], 150);  // round(0.32*255 + 0.68*100) = round(149.6)
        EXPECT_EQ(img.pixels[i + 1], 0);
        EXPECT_EQ(img.pixels[i + 3], 255);
    }
}

TEST(RasterRules, BlendAndPixelate) {
    RgbaImage img(8, 8);
    // Coordinates outside 0..7 and an alpha of 0 leave the image untouched.
    blend_pixel(img, -1, 0, {255, 0, 0}, 1);
    blend_pixel(img, 8, 0, {255, 0, 0}, 1);
    blend_pixel(img, 0, 0, {255, 0, 0}, 0);
    EXPECT_EQ(img, RgbaImage(8, 8));
    // Over a transparent black pixel, half of (200, 100, 51) gives red 100, blue 25.5 rounded to
    // 26, and alpha 255.
    blend_pixel(img, 0, 0, {200, 100, 51}, 0.5f);
    EXPECT_EQ(img.at(0, 0)[0], 100);
    EXPECT_EQ(img.at(0, 0)[2], 26);  // 25.5 rounds up
    EXPECT_EQ(img.at(0, 0)[3], 255);

    // A 7x1 box at the right edge: blocks of 6 then a cut block of 1.
    RgbaImage row(7, 1);
    for (uint32_t x = 0; x < 7; ++x) row.at(x, 0)[0] = uint8_t(x * 10);
    // The box x 0..6 is inclusive, so it covers seven pixels.
    pixelate(row, 0, 0, 6, 0);
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(row.at(x, 0)[0], 25);  // (0+10+...+50)/6 = 25
    EXPECT_EQ(row.at(6, 0)[0], 60);
    // The cut block comes out opaque, though the row started transparent.
    EXPECT_EQ(row.at(6, 0)[3], 255);
    RgbaImage same = row;
    pixelate(row, 3, 0, 2, 0);  // reversed box: nothing
    EXPECT_EQ(row, same);
}

TEST(RasterLabels, TextAndStepLabelsByProperties) {
    RgbaImage blank(200, 100);
    for (size_t i = 3; i < blank.pixels.size(); i += 4) blank.pixels[i] = 255;
    Anotacion text = mark("text", 0.1f, 0.2f, 0, 0, "#00ff00");
    text.text = "Hi";
    text.size = 100;  // 20 px on a 200 px wide image
    RgbaImage img = drawn({text}, blank);
    // Ink only right of and below the anchor (20, 20), within the label box.
    int ink = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (img.at(x, y)[1] > 0) {
                ++ink;
                EXPECT_GE(x, 20u);
                EXPECT_GE(y, 20u);
                // Ink, read from green, must stay in a 30-pixel-tall strip starting at the anchor
                // row.
                EXPECT_LT(y, 20u + 30u);
                // Only green is painted; red and blue stay 0.
                EXPECT_EQ(img.at(x, y)[0], 0);
                EXPECT_EQ(img.at(x, y)[2], 0);
            }
    EXPECT_GT(ink, 30);

    // Turned by 90 degrees the label runs downwards and to the left of x = 100.
    text.x1 = 0.5f;
    text.rotation = 90;
    RgbaImage turned = drawn({text}, blank);
    int left = 0, right = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (turned.at(x, y)[1] > 0) {
                (x <= 100 ? left : right)++;
                EXPECT_GE(y, 20u);
            }
    EXPECT_GT(left, 30);
    EXPECT_EQ(right, 0);

    // A step label sits inside the badge, in white.
    Anotacion step = mark("step", 0.5f, 0.5f, 0, 0, "#0000ff");
    step.text = "7";
    RgbaImage badge = drawn({step}, blank);
    Anotacion plain_step = step;
    plain_step.text.clear();
    RgbaImage no_label = drawn({plain_step}, blank);
    EXPECT_GT(count_pixels(badge, no_label), 10);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (std::memcmp(badge.at(x, y), no_label.at(x, y), 4) != 0) {
                EXPECT_LE(std::abs(int(x) - 100), 15);
                EXPECT_LE(std::abs(int(y) - 50), 15);
                EXPECT_EQ(badge.at(x, y)[0], badge.at(x, y)[1]);  // white over blue: grey-blue mix, r == g
            }
}

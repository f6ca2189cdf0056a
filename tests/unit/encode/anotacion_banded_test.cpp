// The rasteriser draws in horizontal bands on several threads; every pixel
// must come out as one pass on one thread draws it, whatever the number of
// threads and wherever the band edges fall.
#include <gtest/gtest.h>

#include "test_support/painted_image.hpp"

#include <sodium.h>
#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "encode/anotacion.hpp"
#include "encode/png.hpp"

using namespace quilmark::encode::anotacion;
using quilmark::RgbaImage;

namespace {

RgbaImage picture(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 3 + y), p[1] = uint8_t(x ^ y), p[2] = uint8_t(y * 5), p[3] = 255;
    });
}

Anotacion mark(const char* kind, float x1, float y1, float x2, float y2, const char* color = "#ef4444") {
    Anotacion a;
    a.kind = kind;
    a.x1 = x1, a.y1 = y1, a.x2 = x2, a.y2 = y2;
    a.color = color;
    return a;
}

std::string data_url(const RgbaImage& pic) {
    auto bytes = quilmark::encode::png::encode_png(pic, true);
    std::string b64(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), bytes->data(), bytes->size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "data:image/png;base64," + b64;
}

// Every kind, overlapping each other and the band edges, mosaics between
// strokes so that their order matters.
std::vector<Anotacion> mixed() {
    std::vector<Anotacion> list;
    auto thick = [](Anotacion a, float size) {
        a.size = size;
        return a;
    };
    list.push_back(thick(mark("box", 0.05f, 0.1f, 0.6f, 0.7f), 9));
    list.push_back(mark("highlight", 0.2f, 0.05f, 0.9f, 0.5f, "#fbbf24"));
    list.push_back(thick(mark("ellipse", 0.1f, 0.2f, 0.95f, 0.9f, "#0a9bff"), 14));
    list.push_back(mark("mosaic_box", 0.3f, 0.25f, 0.7f, 0.65f));
    list.push_back(thick(mark("line", 0.0f, 1.0f, 1.0f, 0.0f, "#22c55e"), 30));
    list.push_back(mark("arrow", 0.9f, 0.95f, 0.15f, 0.12f, "#111827"));
    Anotacion brush = thick(mark("brush", 0.1f, 0.1f, 0.8f, 0.8f), 12);
    Anotacion mosaic = thick(mark("mosaic", 0.1f, 0.8f, 0.9f, 0.2f), 24);
    for (int k = 0; k <= 20; ++k) {
        const float t = float(k) / 20.0f;
        brush.points.push_back({0.1f + 0.7f * t, 0.1f + 0.8f * t * t});
        mosaic.points.push_back({0.1f + 0.8f * t, 0.8f - 0.6f * t});
    }
    list.push_back(brush);
    list.push_back(mosaic);
    Anotacion text = mark("text", 0.2f, 0.3f, 0.5f, 0.4f, "#0a9bff");
    text.text = "Bandas 帯 línea\nsegunda";
    text.size = 40;
    text.rotation = 33;
    list.push_back(text);
    Anotacion step = mark("step", 0.5f, 0.48f, 0.5f, 0.48f);
    step.text.assign(1, '7');  // (GCC 12 warns falsely about a literal here)
    list.push_back(step);
    list.push_back(thick(mark("rounded_box", 0.4f, 0.45f, 0.98f, 0.99f, "#22c55e"), 5));
    Anotacion pic = mark("text_image", 0.35f, 0.33f, 0.6f, 0.6f);
    RgbaImage small(90, 70);
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 90; ++x) {
            uint8_t* p = small.at(x, y);
            p[0] = 200, p[1] = uint8_t(x * 2), p[2] = uint8_t(y * 3), p[3] = uint8_t((x + y) % 256);
        }
    pic.text = data_url(small);
    list.push_back(pic);
    list.push_back(mark("blur", 0.0f, 0.0f, 0.2f, 0.25f));
    return list;
}

TEST(BandedRasteriser, DrawsExactlyWhatOnePassDraws) {
    ASSERT_GE(sodium_init(), 0);
    const auto list = mixed();
    // Heights that leave a short last band, one band thinner than a stroke, and
    // a mosaic box large enough to be shared among threads.
    for (auto [w, h] : {std::pair{1200u, 900u}, std::pair{333u, 997u}, std::pair{800u, 17u}}) {
        RgbaImage reference = picture(w, h);
        render_annotations_one_pass(reference, list);
        ASSERT_NE(reference.pixels, picture(w, h).pixels);
        for (int threads : {1, 3, 8}) {
            RgbaImage banded = picture(w, h);
            tbb::task_arena arena(threads);
            arena.execute([&] { render_annotations(banded, list); });
            size_t differ = 0;
            for (size_t i = 0; i < banded.pixels.size(); ++i) differ += banded.pixels[i] != reference.pixels[i];
            EXPECT_EQ(differ, 0u) << w << "x" << h << " on " << threads << " threads";
        }
    }
}

}  // namespace

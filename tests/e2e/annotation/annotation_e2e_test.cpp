// Marks drawn on the capture overlay of the real application with the mouse
// (xdotool), then Enter: the clipboard holds the frozen region with those
// marks exactly as the rasteriser draws the same annotation list, and a mark
// taken back with undo is not in it. WebDriver only tells where the toolbar's
// buttons are; every press and key is a real X event.
#include <gtest/gtest.h>

#include "encode/anotacion.hpp"
#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;
namespace an = quilmark::encode::anotacion;

namespace {

class OverlayMarks : public OverlayApp {
protected:
    OverlayMarks() : OverlayApp("qm-marks-") {}

    void start_driven() {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(build_ / "quilmark", {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 60s))
            << read_file(root_ / "driver.err");
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") > 0; }, 90s)) << crono();
    }

    void click_at(std::pair<int, int> p) {
        sh("xdotool mousemove " + std::to_string(p.first) + " " + std::to_string(p.second) + " click 1");
        std::this_thread::sleep_for(300ms);
    }

    // Picks a tool of the toolbar with the mouse, again until its button
    // shows pressed (the toolbar may still be settling after a selection);
    // `scale` turns page points into screen pixels.
    bool pick_tool(const std::string& tool, int scale = 1) {
        const std::string css = "[data-herramienta=\"" + tool + "\"]";
        return wait_for(
            [&] {
                auto [x, y] = centre_of(css);
                click_at({x * scale, y * scale});
                return eval("document.querySelector('" + css + "')?.getAttribute('aria-pressed')") == "true";
            },
            15s, 500ms);
    }
};

// Pixels of `a` and `b` (same size) that differ inside (x, y, w, h).
size_t changed_in(const quilmark::RgbaImage& a, const quilmark::RgbaImage& b, int x, int y, int w, int h) {
    size_t n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (std::memcmp(a.at(uint32_t(i), uint32_t(j)), b.at(uint32_t(i), uint32_t(j)), 3) != 0) ++n;
    return n;
}

// The first and last row of column x, within [y0, y1), where `a` differs from
// `b` by more than `by` in some channel; {0, -1} when none does.
std::pair<int, int> changed_rows(const quilmark::RgbaImage& a, const quilmark::RgbaImage& b, int x, int y0, int y1, int by) {
    std::pair<int, int> span{0, -1};
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = a.at(uint32_t(x), uint32_t(y));
        const uint8_t* q = b.at(uint32_t(x), uint32_t(y));
        bool differs = false;
        for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(p[c]) - int(q[c])) > by;
        if (!differs) continue;
        if (span.second < span.first) span.first = y;
        span.second = y;
    }
    return span;
}

void expect_same_pixels(const quilmark::RgbaImage& expected, const quilmark::RgbaImage& got) {
    ASSERT_EQ(expected.pixels.size(), got.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < expected.pixels.size(); i += 4)
        if (std::memcmp(&expected.pixels[i], &got.pixels[i], 4) != 0 && ++differ <= 5)
            ADD_FAILURE() << "pixel " << (i / 4) % expected.width << "," << (i / 4) / expected.width << " differs";
    EXPECT_EQ(differ, 0u);
}

// An annotation of the shape tool as the page records it: the pressed and
// released points in fractions of the selection, red, size 4.
an::Anotacion shape(const char* kind, int sx, int sy, int sw, int sh, int x0, int y0, int x1, int y1) {
    an::Anotacion a;
    a.kind = kind;
    a.x1 = float(double(x0 - sx) / sw);
    a.y1 = float(double(y0 - sy) / sh);
    a.x2 = float(double(x1 - sx) / sw);
    a.y2 = float(double(y1 - sy) / sh);
    a.color = "#ef4444";
    a.size = 4.0f;
    return a;
}

TEST_F(OverlayMarks, ABoxAndAnArrowDrawnWithTheMouseAreBurnedInAsTheRasteriserDrawsThem) {
    write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", (root_ / "saved").string()}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const int sx = 300, sy = 200, sw = 800, sh_ = 500;
    const quilmark::RgbaImage frozen = screen(sx, sy, sw, sh_);

    const size_t shown = marks("mostrada-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(to_left_overlay());

    drag(sx, sy, sx + sw, sy + sh_);
    ASSERT_TRUE(pick_tool("shape"));
    drag(400, 300, 600, 450);
    click_at(centre_of("[data-opcion=\"arrow\"]"));
    drag(700, 600, 900, 350);
    // A third mark, taken back before the copy.
    drag(450, 550, 650, 640);
    const std::string drawn = "document.querySelectorAll('.capa-vector > :not(.golpe-forma)').length";
    ASSERT_EQ(eval(drawn), 3);
    sh("xdotool key ctrl+z");
    ASSERT_TRUE(wait_for([&] { return eval(drawn) == 2; }, 5s));
    sh("xdotool key Return");

    auto clip = clipboard_png(uint32_t(sw), uint32_t(sh_));
    ASSERT_TRUE(clip) << crono() << read_file(root_ / "driver.err");

    quilmark::RgbaImage expected = frozen;
    an::render_annotations(expected, {shape("box", sx, sy, sw, sh_, 400, 300, 600, 450),
                                      shape("arrow", sx, sy, sw, sh_, 700, 600, 900, 350)});
    ASSERT_NE(expected.pixels, frozen.pixels);
    expect_same_pixels(expected, *clip);
}

// One click with the mosaic brush masks what lies under it in the copy, as
// the preview did; one click with the brush leaves its dot.
TEST_F(OverlayMarks, OneClickWithTheMosaicBrushOrTheBrushIsBurnedIn) {
    write_settings({{"onboarded", true}, {"language", "es"}, {"showMagnifier", false},
                    {"saveDirectory", (root_ / "saved").string()}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const int sx = 300, sy = 200, sw = 800, sh_ = 500;
    const quilmark::RgbaImage frozen = screen(sx, sy, sw, sh_);

    const size_t shown = marks("mostrada-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(to_left_overlay());

    drag(sx, sy, sx + sw, sy + sh_);
    ASSERT_TRUE(pick_tool("mosaic"));
    click_at({700, 450});
    ASSERT_TRUE(pick_tool("brush"));
    click_at({500, 300});
    sh("xdotool key Return");

    auto clip = clipboard_png(uint32_t(sw), uint32_t(sh_));
    ASSERT_TRUE(clip) << crono() << read_file(root_ / "driver.err");

    an::Anotacion mosaic = shape("mosaic", sx, sy, sw, sh_, 700, 450, 700, 450);
    mosaic.points = {{mosaic.x1, mosaic.y1}};
    mosaic.size = 20.0f;
    an::Anotacion dot = shape("brush", sx, sy, sw, sh_, 500, 300, 500, 300);
    dot.points = {{dot.x1, dot.y1}};
    quilmark::RgbaImage expected = frozen;
    an::render_annotations(expected, {mosaic, dot});
    expect_same_pixels(expected, *clip);
    // The 21-pixel square under the click is pixelated, the dot is drawn.
    EXPECT_GT(changed_in(*clip, frozen, 400 - 10, 250 - 10, 21, 21), 300u);
    EXPECT_GT(changed_in(*clip, frozen, 200 - 2, 100 - 2, 5, 5), 15u);
}

// At a display scale of 2 the page draws in points of two pixels: a box of
// size 4 and a mosaic stroke are burned as wide as the overlay showed them,
// measured on the screen and in the copied PNG.
TEST_F(OverlayMarks, AtADisplayScaleOf2MarksAreBurnedAsWideAsShown) {
    set_variable(env_, "GDK_SCALE", "2");
    write_settings({{"onboarded", true}, {"language", "es"}, {"showMagnifier", false},
                    {"saveDirectory", (root_ / "saved").string()}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const int sx = 300, sy = 200, sw = 800, sh_ = 500;
    const quilmark::RgbaImage frozen = screen(sx, sy, sw, sh_);

    const size_t lifted = marks("telon-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("telon-0") > lifted; }, 60s)) << crono();
    ASSERT_TRUE(to_left_overlay());
    ASSERT_EQ(eval("window.devicePixelRatio"), 2);

    drag(sx, sy, sx + sw, sy + sh_);
    ASSERT_TRUE(pick_tool("shape", 2));
    drag(400, 300, 600, 450);
    ASSERT_TRUE(wait_for([&] { return eval("document.querySelectorAll('.capa-vector > :not(.golpe-forma)').length") == 1; }, 10s))
        << eval("JSON.stringify(document.querySelector('.seleccion')?.getBoundingClientRect())");
    ASSERT_TRUE(pick_tool("mosaic", 2));
    drag(450, 600, 750, 600);
    sh("xdotool mousemove 1500 900");  // off the selection, still over this display's overlay

    // Across the box's top edge (column 520, where the pattern's red is low)
    // and across the mosaic stroke (column 600), on the screen.
    const auto rows = [](std::pair<int, int> span) { return span.second - span.first + 1; };
    int box_shown = 0, mosaic_shown = 0;
    wait_for(
        [&] {
            const quilmark::RgbaImage now = screen(sx, sy, sw, sh_);
            box_shown = rows(changed_rows(now, frozen, 520 - sx, 280 - sy, 320 - sy, 60));
            mosaic_shown = rows(changed_rows(now, frozen, 600 - sx, 550 - sy, 650 - sy, 2));
            return box_shown >= 7 && mosaic_shown >= 30;
        },
        10s);
    EXPECT_GE(box_shown, 7);
    EXPECT_GE(mosaic_shown, 30);
    sh("xdotool key Return");

    auto clip = clipboard_png(uint32_t(sw), uint32_t(sh_));
    ASSERT_TRUE(clip) << crono() << read_file(root_ / "driver.err");
    const int box_burned = rows(changed_rows(*clip, frozen, 520 - sx, 280 - sy, 320 - sy, 60));
    const int mosaic_burned = rows(changed_rows(*clip, frozen, 600 - sx, 550 - sy, 650 - sy, 0));
    EXPECT_NEAR(box_burned, box_shown, 2) << "box: burned " << box_burned << " rows, shown " << box_shown;
    EXPECT_NEAR(mosaic_burned, mosaic_shown, 6) << "mosaic: burned " << mosaic_burned << " rows, shown " << mosaic_shown;
}

// The overlay is handed its frozen picture in shared memory and shows it in
// one canvas: what it shows and what is read back from it are the screen's
// own pixels. The picture still loads by address, in bands made when a page
// asks for them; commands that change anything cannot be called that way.
TEST_F(OverlayMarks, TheFrozenPictureArrivesWholeWithReadablePixelsAndOnlyItLoadsByAddress) {
    write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", (root_ / "saved").string()}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const quilmark::RgbaImage frozen = screen(0, 0, 1920, 1080);
    sh("xdotool mousemove 2500 900");  // away from the left display, which then shows picture and veil only

    // The left display as the overlay shows it: every pixel of the frozen
    // picture under the veil (black at 45 %), whether the window's curtain
    // or the page paints it.
    const auto dimmed = [&](std::string& first) {
        const quilmark::RgbaImage now = screen(0, 0, 1920, 1080);
        size_t off = 0;
        for (size_t i = 0; i < now.pixels.size(); i += 4)
            for (size_t c = 0; c < 3; ++c) {
                const int want = int(frozen.pixels[i + c]) * 140 / 255;
                if (std::abs(int(now.pixels[i + c]) - want) > 2) {
                    if (off++ == 0)
                        first = std::to_string((i / 4) % 1920) + "," + std::to_string((i / 4) / 1920) + ": " +
                                std::to_string(now.pixels[i + c]) + " instead of " + std::to_string(want);
                    break;
                }
            }
        return off;
    };

    const size_t shown = marks("mostrada-0");
    const size_t lifted = marks("telon-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
    std::string first;
    EXPECT_TRUE(wait_for([&] { return dimmed(first) == 0; }, 5s)) << "as shown, first at " << first;
    // Shown behind its curtain; the curtain lifted only once the window was
    // shown and its page had painted the picture. (The page may paint a
    // moment before the window is shown: its picture and payload go first.)
    ASSERT_TRUE(wait_for([&] { return marks("telon-0") > lifted; }, 30s)) << crono();
    // The page's own mark travels apart from its report, so the report's
    // arrival is what the curtain is timed against.
    const auto shown_at = mark_ms("mostrada-0"), painted_at = mark_ms("pintada-0"), lifted_at = mark_ms("telon-0");
    ASSERT_TRUE(shown_at && painted_at && lifted_at && mark_ms("js-pintado-0")) << crono();
    EXPECT_LE(*shown_at, *lifted_at) << crono();
    EXPECT_LE(*painted_at, *lifted_at) << crono();
    EXPECT_TRUE(wait_for([&] { return dimmed(first) == 0; }, 5s)) << "once painted, first at " << first;
    ASSERT_TRUE(to_left_overlay());

    // One canvas of the display's size, read at the corners and inside.
    EXPECT_EQ(eval("Array.from(document.querySelectorAll('.fondo > *')).map((e) => [e.tagName, e.width, e.height])"),
              json::parse(R"([["CANVAS", 1920, 1080]])"));
    for (auto [x, y] : {std::pair{0, 0}, {1919, 134}, {5, 135}, {777, 333}, {1000, 810}, {1919, 1079}, {0, 1079}}) {
        const json px = eval("Array.from(document.querySelector('.fondo canvas').getContext('2d').getImageData(" +
                             std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data)");
        const uint8_t* want = frozen.at(uint32_t(x), uint32_t(y));
        EXPECT_EQ(px, json::array({want[0], want[1], want[2], 255})) << x << "," << y;
    }

    // Band by band, as a page without the picture in shared memory reads it,
    // the same pixels.
    const json banded = driver_.execute_async(
        "Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((k) => { const i = new Image(); i.crossOrigin = 'anonymous'; "
        "i.src = 'ipc://localhost/freeze_png?args=' + encodeURIComponent(JSON.stringify({monitorId: 0, band: k})); "
        "return i.decode().then(() => i); })).then((bands) => { const c = document.createElement('canvas'); "
        "c.width = 1920; c.height = 1080; const g = c.getContext('2d'); let top = 0; "
        "for (const i of bands) { g.drawImage(i, 0, top); top += i.naturalHeight; } "
        "done([top].concat([[0, 0], [1919, 134], [5, 135], [777, 333], [1919, 1079]].map(([x, y]) => "
        "Array.from(g.getImageData(x, y, 1, 1).data)))); }, (e) => done(String(e)));")
                            .value_or(json("no answer"));
    ASSERT_TRUE(banded.is_array()) << banded.dump();
    EXPECT_EQ(banded[0], 1080);
    size_t i = 1;
    for (auto [x, y] : {std::pair{0, 0}, {1919, 134}, {5, 135}, {777, 333}, {1919, 1079}}) {
        const uint8_t* want = frozen.at(uint32_t(x), uint32_t(y));
        EXPECT_EQ(banded[i++], json::array({want[0], want[1], want[2], 255})) << x << "," << y;
    }

    const auto status = [&](const std::string& command, const std::string& args) {
        auto r = driver_.execute_async("fetch('ipc://localhost/" + command + "?args=' + encodeURIComponent(" +
                                       json(args).dump() + ")).then((r) => r.status, () => 'failed').then(done);");
        return r ? *r : json("no answer");
    };
    EXPECT_EQ(status("freeze_png", R"({"monitorId":0})"), 200);
    EXPECT_EQ(status("freeze_png", R"({"monitorId":0,"band":7})"), 200);
    EXPECT_EQ(status("freeze_png", R"({"monitorId":0,"band":8})"), 400);  // no such band
    EXPECT_EQ(status("set_settings", R"({"settings":{}})"), 400);
    EXPECT_EQ(status("cancel_capture", "{}"), 400);
    EXPECT_EQ(marks("mostrada-0"), shown + 1);

    // A mark with a key given twice is refused on the command path, as the
    // annotation reader refuses it anywhere (the action is checked after the
    // marks, so nothing is done either way).
    const std::string body =
        R"({"region":{"x":0,"y":0,"width":10,"height":10},"action":"nada",)"
        R"("annotations":[{"kind":"box","x1":0,"x1":0.5,"y1":0,"x2":1,"y2":1}]})";
    auto refused = driver_.execute_async("fetch('ipc://localhost/capture_still', {method: 'POST', body: " +
                                         json(body).dump() + "}).then((r) => r.text()).then(done, (e) => done(String(e)));");
    ASSERT_TRUE(refused && refused->is_string()) << (refused ? refused->dump() : "no answer");
    EXPECT_NE(refused->get<std::string>().find("duplicate field `x1`"), std::string::npos) << *refused;
    sh("xdotool key Escape");
}

}  // namespace

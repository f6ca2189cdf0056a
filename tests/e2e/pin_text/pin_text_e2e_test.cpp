// Pinned captures and text recognition in the real application, driven by
// WebKitWebDriver: a pinned image's text opens a result window with the text
// in reading order, whose copy button puts it on the clipboard; an image
// without text answers so and opens nothing; copy and save of a pin; and a
// pin made from a capture shows its image and its buttons work, on a dark bar
// whatever the theme. Pictures of the windows are left in <build>/artifacts/.
#include <gtest/gtest.h>

#include "encode/png.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/polling.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "encode/decode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string clipboard_text() { return command_output("xclip -selection clipboard -o 2>/dev/null"); }
std::string clipboard_png() { return command_output("xclip -selection clipboard -t image/png -o 2>/dev/null"); }

// A picture shown on screen at (x, y) in an override-redirect window, kept
// until the object goes.
class ShownPicture {
public:
    ShownPicture(const fs::path& png, int x, int y) {
        auto image = quilmark::encode::read_image_file(png);
        if (!image || !(dpy_ = XOpenDisplay(nullptr))) return;
        width_ = image->width, height_ = image->height;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, width_, height_, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        auto* data = static_cast<char*>(std::malloc(size_t(width_) * height_ * 4));
        for (size_t i = 0; i < size_t(width_) * height_; ++i) {
            const uint8_t* p = image->pixels.data() + i * 4;
            data[i * 4 + 0] = char(p[2]);
            data[i * 4 + 1] = char(p[1]);
            data[i * 4 + 2] = char(p[0]);
            data[i * 4 + 3] = 0;
        }
        XImage* xi = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0, data, width_,
                                  height_, 32, 0);
        for (int round = 0; round < 2; ++round) {
            XPutImage(dpy_, win_, DefaultGC(dpy_, DefaultScreen(dpy_)), xi, 0, 0, 0, 0, width_, height_);
            XSync(dpy_, False);
            std::this_thread::sleep_for(150ms);
        }
        XDestroyImage(xi);
    }
    ~ShownPicture() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool shown() const { return dpy_ != nullptr && width_ > 0; }

private:
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
    unsigned width_ = 0, height_ = 0;
};

class PinAndText : public DrivenApp {
protected:
    PinAndText() : DrivenApp("qm-pin-") {}

    fs::path pins() const { return root_ / "tmp" / "dornavel" / "pins"; }
    fs::path tools() const { return build_ / "assets" / "macos" / "QuilmarkMacTools"; }

    // The tools program's test picture (English and Chinese paragraphs) as a pin.
    fs::path fixture_pin(const std::string& name) {
        fs::create_directories(pins());
        fs::path p = pins() / name;
        sh(tools().string() + " fixture " + p.string());
        return p;
    }

    // Pins `region` of the screen through a capture started as the shortcut
    // does, and switches the driver to the pin's page; the pinned file, or
    // empty on failure.
    fs::path pin_a_capture(const json& region) {
        running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
        json pinned;
        const bool done = wait_for(
            [&] {
                pinned = call("capture_still", {{"region", region}, {"action", "pin"}, {"annotations", json::array()}});
                return pinned.contains("ok");
            },
            20s);
        EXPECT_TRUE(done) << pinned.dump();
        if (!done) return {};
        if (!switch_to("pin.html")) {
            ADD_FAILURE() << "no pin window\n" << driver_log();
            return {};
        }
        return pinned["ok"]["path"].get<std::string>();
    }
};

// What the screen shows in (x, y, w, h): its most frequent colour and the
// lightness (the largest channel) of its lightest pixel.
struct ScreenArea {
    uint32_t common = 0;  // 0xRRGGBB
    int lightest = 0;
};

ScreenArea read_screen_area(int x, int y, int w, int h) {
    ScreenArea out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    std::map<uint32_t, int> counts;
    for (int j = 0; img && j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const auto px = uint32_t(XGetPixel(img, i, j) & 0xffffff);
            ++counts[px];
            out.lightest = std::max({out.lightest, int(px >> 16), int((px >> 8) & 0xff), int(px & 0xff)});
        }
    if (img) XDestroyImage(img);
    XCloseDisplay(dpy);
    int best = 0;
    for (const auto& [px, n] : counts)
        if (n > best) best = n, out.common = px;
    return out;
}

// The tools program's test picture read top to bottom, one paragraph a block.
const char* kFixtureText =
    "Quilmark OCR test\n\nHello world. This is paragraph one.\n\nSecond paragraph stays separate.\n\n"
    "中文段落识别测试。";

TEST_F(PinAndText, PinnedTextOpensTheResultWindowAndItsCopyFillsTheClipboard) {
    write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", (root_ / "guardadas").string()}});
    start_driven();
    const fs::path pin = fixture_pin("pin-20260101-000000000.png");

    EXPECT_EQ(call("pinned_text", {{"path", pin.string()}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(switch_to("ocr-result.html")) << driver_log();
    std::string text;
    ASSERT_TRUE(wait_for(
        [&] {
            json v = eval("(document.querySelector('.ocr-texto') || {}).value");
            text = v.is_string() ? v.get<std::string>() : "";
            return !text.empty();
        },
        10s));
    EXPECT_EQ(text, kFixtureText);
    picture("ocr-result-window.png");
    ASSERT_TRUE(click(".ocr-copiar").is_null());
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelector('.ocr-estado').textContent") == "Texto copiado"; },
                         5s));
    EXPECT_TRUE(wait_for([&] { return clipboard_text() == kFixtureText; }, 5s)) << clipboard_text();

    // The close button ends the window (the driver may lose it mid-answer).
    eval("document.querySelector('.ocr-cerrar').click()");
    driver_.command("POST", "/window", {{"handle", main_}});
    EXPECT_TRUE(wait_for([&] { return windows_showing("ocr-result.html") == 0; }, 5s));
}

TEST_F(PinAndText, APinWithoutTextCopiesAndSavesButOpensNoResult) {
    const fs::path folder = root_ / "guardadas";
    write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", folder.string()}});
    start_driven();
    fs::create_directories(pins());
    const fs::path blank = pins() / "pin-blank.png";
    {
        quilmark::RgbaImage white(200, 120);
        std::fill(white.pixels.begin(), white.pixels.end(), uint8_t(255));
        auto png = quilmark::encode::png::encode_png(white, false);
        ASSERT_TRUE(png);
        std::ofstream(blank, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }

    json none = call("pinned_text", {{"path", blank.string()}});
    EXPECT_EQ(none, (json{{"err", "No he encontrado texto en esa captura."}}));
    EXPECT_EQ(windows_showing("ocr-result.html"), 0u);

    EXPECT_EQ(call("copy_pinned", {{"path", blank.string()}}), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([&] { return clipboard_png().starts_with("\x89PNG"); }, 5s));

    json first = call("save_pinned", {{"path", blank.string()}});
    json second = call("save_pinned", {{"path", blank.string()}});
    ASSERT_TRUE(first.contains("ok") && second.contains("ok")) << first.dump() << second.dump();
    EXPECT_NE(first["ok"], second["ok"]);
    for (const json& saved : {first["ok"], second["ok"]}) {
        const fs::path p = saved.get<std::string>();
        EXPECT_EQ(p.parent_path(), folder);
        EXPECT_EQ(read_file(p), read_file(blank));
    }

    // Outside the pins folder nothing is done.
    const fs::path session = root_ / "tmp" / "dornavel" / "sessions" / "x" / "capture.png";
    for (const char* cmd : {"pinned_text", "copy_pinned", "save_pinned"})
        EXPECT_EQ(call(cmd, {{"path", session.string()}}), (json{{"err", "esa imagen no es una captura anclada"}}))
            << cmd;
}


TEST_F(PinAndText, APinFromACaptureShowsItsImageAndItsButtonsWork) {
    const fs::path folder = root_ / "guardadas";
    write_settings({{"onboarded", true}, {"language", "es"}, {"theme", "oscuro"}, {"saveDirectory", folder.string()}});
    start_driven();
    const fs::path fixture = root_ / "fixture.png";
    sh(tools().string() + " fixture " + fixture.string());
    ShownPicture shown(fixture, 100, 100);
    ASSERT_TRUE(shown.shown());

    const fs::path pin = pin_a_capture({{"x", 100}, {"y", 100}, {"width", 800}, {"height", 500}});
    ASSERT_FALSE(pin.empty());
    EXPECT_EQ(pin.parent_path(), pins());
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelector('.pin-imagen').naturalWidth") == 800; }, 10s))
        << eval("document.querySelector('.pin-imagen').src");
    EXPECT_EQ(eval("window.innerWidth"), 800);
    EXPECT_EQ(eval("window.innerHeight"), 500);
    // The buttons show while the pointer is over the window.
    sh("xdotool mousemove 500 300");
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelector('.pin-encima') !== null") == true; }, 5s));
    std::this_thread::sleep_for(500ms);
    picture("pin-window.png");

    // Copy: the pinned picture on the clipboard.
    eval("document.querySelector('[data-accion=\"copiar\"]').click()");
    EXPECT_TRUE(wait_for([&] { return eval("(document.querySelector('.pin-aviso') || {}).textContent") == "Copiada"; },
                         5s));
    EXPECT_TRUE(wait_for([&] { return clipboard_png().starts_with("\x89PNG"); }, 5s));

    // Save: a byte copy in the save folder.
    eval("document.querySelector('[data-accion=\"guardar\"]').click()");
    EXPECT_TRUE(wait_for([&] { return eval("(document.querySelector('.pin-aviso') || {}).textContent") == "Guardada"; },
                         5s));
    std::vector<fs::path> saved;
    if (fs::exists(folder))
        for (const auto& f : fs::directory_iterator(folder)) saved.push_back(f.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(read_file(saved[0]), read_file(pin));

    // Text: the result window with the picture's text in reading order.
    eval("document.querySelector('[data-accion=\"texto\"]').click()");
    ASSERT_TRUE(switch_to("ocr-result.html")) << driver_log();
    std::string text;
    EXPECT_TRUE(wait_for(
        [&] {
            json v = eval("(document.querySelector('.ocr-texto') || {}).value");
            text = v.is_string() ? v.get<std::string>() : "";
            return !text.empty();
        },
        20s));
    EXPECT_EQ(text, kFixtureText);
    picture("ocr-result-window-from-pin.png");

    // The frozen pictures stay readable after the capture: the colour under
    // the pointer (the picture's white margin) goes to the clipboard as text.
    sh("xdotool mousemove 110 590");
    EXPECT_EQ(call("copy_cursor_color", {{"format", "rgb"}}), (json{{"ok", "rgb(255, 255, 255)"}}));
    EXPECT_EQ(clipboard_text(), "rgb(255, 255, 255)");
    EXPECT_EQ(call("copy_cursor_color"), (json{{"ok", "#ffffff"}}));
}


// The pin keeps the dark look of the editor whatever the theme: the button
// bar shown on hover is #1c1c1f with light icons, read from the screen.
TEST_F(PinAndText, ThePinsButtonBarIsDarkUnderEitherTheme) {
    bool started = false;
    for (const char* theme : {"claro", "oscuro"}) {
        SCOPED_TRACE(theme);
        write_settings({{"onboarded", true}, {"language", "es"}, {"theme", theme}});
        if (started) restart_driven();
        else start_driven();
        started = true;
        ASSERT_FALSE(pin_a_capture({{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}).empty());
        EXPECT_EQ(eval("document.documentElement.dataset.tema || null"), nullptr);
        sh("xdotool mousemove 200 300");
        ASSERT_TRUE(wait_for([&] { return eval("document.querySelector('.pin-encima') !== null") == true; }, 5s));
        std::this_thread::sleep_for(500ms);  // the bar fades in
        const json bar = eval(
            "(() => { const b = document.querySelector('.pin-botones').getBoundingClientRect();"
            " return [b.x, b.y, b.width, b.height].map(Math.round); })()");
        ASSERT_TRUE(bar.is_array()) << bar.dump();
        // Inside its rounded corners; the window stands where the region was.
        // The closing overlays may still cover it (black, the frozen screen).
        ScreenArea area;
        wait_for(
            [&] {
                area = read_screen_area(100 + bar[0].get<int>() + 4, 100 + bar[1].get<int>() + 4,
                                        bar[2].get<int>() - 8, bar[3].get<int>() - 8);
                return area.lightest > 0;
            },
            5s);
        EXPECT_EQ(area.common, 0x1c1c1fu) << std::hex << area.common;
        EXPECT_GT(area.lightest, 180) << "no light icon on the bar";
        picture(std::string("pin-bar-") + theme + ".png");
    }
}

}  // namespace

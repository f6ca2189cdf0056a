#pragma once
// The driven application over a patterned screen: the capture overlay of the
// left display reached through the driver, its elements found by their
// place on screen, worked with real pointer events (xdotool), and the
// screen's and the clipboard's pictures read back. A test that includes it
// links qm_encode, Xlib and what driven_app.hpp names.
#include <gtest/gtest.h>

#include "encode/png.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
// After the HTTP client, whose names Xlib's macros would clash with.
#include "test_support/screen_pattern.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

class OverlayApp : public DrivenApp {
protected:
    explicit OverlayApp(std::string prefix) : DrivenApp(std::move(prefix)) {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        paint_pattern(dpy_);
    }
    void TearDown() override {
        DrivenApp::TearDown();
        if (dpy_) {
            clear_root(dpy_);
            XCloseDisplay(dpy_);
        }
    }

    // The screen's pixels in (x, y, w, h) as straight RGBA.
    quilmark::RgbaImage screen(int x, int y, int w, int h) {
        quilmark::RgbaImage out(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const unsigned long px = XGetPixel(img, i, j);
                uint8_t* o = out.at(uint32_t(i), uint32_t(j));
                o[0] = uint8_t(px >> 16);
                o[1] = uint8_t(px >> 8);
                o[2] = uint8_t(px);
                o[3] = 255;
            }
        XDestroyImage(img);
        return out;
    }

    // Switches the driver to the overlay of the left display.
    bool to_left_overlay() { return switch_to("overlay.html?monitor=0", std::chrono::seconds(20)); }

    // The centre of the element `css` on the current page, once it is shown.
    std::pair<int, int> centre_of(const std::string& css) {
        nlohmann::json r;
        wait_for(
            [&] {
                r = eval("(() => { const e = document.querySelector(" + nlohmann::json(css).dump() +
                         "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + "
                         "b.height / 2]; })()");
                return r.is_array();
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(r.is_array()) << css << " " << r.dump();
        if (!r.is_array()) return {0, 0};
        return {int(r[0].get<double>()), int(r[1].get<double>())};
    }

    // A drag with the left button from (x0, y0) to (x1, y1) by way of the
    // middle.
    void drag(int x0, int y0, int x1, int y1) {
        sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
           std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) +
           " " + std::to_string(y1) + " sleep 0.2 mouseup 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The clipboard's PNG once it has the size asked for.
    std::optional<quilmark::RgbaImage> clipboard_png(uint32_t width, uint32_t height) {
        std::optional<quilmark::RgbaImage> out;
        wait_for(
            [&] {
                const std::string bytes =
                    command_output("timeout 5 xclip -selection clipboard -t image/png -o 2>/dev/null");
                auto img = quilmark::encode::png::decode_png(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                if (!img || img->width != width || img->height != height) return false;
                out = std::move(*img);
                return true;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200));
        return out;
    }

    Display* dpy_ = nullptr;
};

}  // namespace test_support

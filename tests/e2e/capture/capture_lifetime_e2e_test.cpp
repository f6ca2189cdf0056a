// How long a capture lives in the real application, driven with real X
// events (xdotool, xclip): a save dialog cancelled or failing hands the same
// capture back; every way out of the overlay lets the next capture start; an
// action that answers after its capture ended leaves the next one alone; a
// parked page keeps nothing of its capture's picture. WebDriver only reads the
// overlay page and calls its commands.
#include <gtest/gtest.h>

#include "encode/anotacion.hpp"
#include "encode/png.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/processes.hpp"
#include "test_support/webdriver.hpp"
// After the HTTP client, whose names Xlib's macros would clash with.
#include "test_support/screen_pattern.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;
namespace an = quilmark::encode::anotacion;

namespace {

const char* const kValidSelection = "document.querySelectorAll('.seleccion[data-valida=\"true\"]').length";

class CaptureLifetime : public AppInPrivateFolders {
protected:
    CaptureLifetime() : AppInPrivateFolders("qm-lifetime-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        paint_pattern(dpy_);
        write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", (root_ / "saved").string()}});
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
        if (dpy_) {
            clear_root(dpy_);
            XCloseDisplay(dpy_);
        }
    }

    void start_driven(const fs::path& binary) {
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(binary, {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") && marks("pagina-lista overlay-1"); }, 90s))
            << crono() << read_file(root_ / "driver.err");
    }

    // Triggers a capture as a second launch does and waits until the left
    // display's overlay has painted its picture.
    void capture() {
        const size_t painted = marks("telon-0");
        ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        ASSERT_TRUE(wait_for([&] { return marks("telon-0") > painted; }, 60s))
            << crono() << read_file(root_ / "driver.err");
        std::this_thread::sleep_for(500ms);
    }

    // Whether the left display's overlay covers it.
    bool left_overlay_up() {
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.title == "Quilmark" && w.attributes.map_state == IsViewable && w.attributes.x == 0 &&
                w.attributes.y == 0 && w.attributes.width == 1920)
                return true;
        return false;
    }

    // The shown windows that are not overlays, by id.
    std::set<Window> small_windows() {
        std::set<Window> out;
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.attributes.map_state == IsViewable && w.attributes.width < 1900 && w.attributes.width > 50)
                out.insert(w.id);
        return out;
    }

    // A window shown since `before` (the save dialog), once there is one.
    std::optional<Window> new_window(const std::set<Window>& before) {
        std::optional<Window> found;
        wait_for(
            [&] {
                for (Window w : small_windows())
                    if (!before.count(w)) found = w;
                return found.has_value();
            },
            20s);
        return found;
    }

    json eval(const std::string& expression) {
        return driver_.command("POST", "/execute/sync",
                               {{"script", "return " + expression + ";"}, {"args", json::array()}});
    }

    json call(const std::string& name, const json& args) {
        return driver_
            .execute_async(std::string(kPageCall) + "call(" + json(name).dump() + ", " + args.dump() + ").then(done);")
            .value_or(json{{"err", "no answer"}});
    }

    bool to_left_overlay() {
        return wait_for(
            [&] {
                json handles = driver_.command("GET", "/window/handles");
                if (!handles.is_array()) return false;
                for (const auto& h : handles) {
                    driver_.command("POST", "/window", {{"handle", h}});
                    json url = driver_.command("GET", "/url");
                    if (url.is_string() && url.get<std::string>().find("overlay.html?monitor=0") != std::string::npos)
                        return true;
                }
                return false;
            },
            20s);
    }

    std::pair<int, int> centre_of(const std::string& css) {
        json r;
        wait_for(
            [&] {
                r = eval("(() => { const e = document.querySelector(" + json(css).dump() +
                         "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + "
                         "b.height / 2]; })()");
                return r.is_array();
            },
            10s);
        EXPECT_TRUE(r.is_array()) << css << " " << r.dump();
        if (!r.is_array()) return {0, 0};
        return {int(r[0].get<double>()), int(r[1].get<double>())};
    }

    void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    void drag(int x0, int y0, int x1, int y1) {
        sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
           std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) +
           " " + std::to_string(y1) + " sleep 0.2 mouseup 1");
        std::this_thread::sleep_for(300ms);
    }

    // Drags out a selection on the page the driver is on, again when the
    // page was not yet taking the pointer.
    bool select(int x0, int y0, int x1, int y1) {
        for (int i = 0; i < 3; ++i) {
            drag(x0, y0, x1, y1);
            if (wait_for([&] { return eval(kValidSelection) == 1; }, 3s)) return true;
        }
        return false;
    }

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
            30s, 200ms);
        return out;
    }

    Display* dpy_ = nullptr;
    WebDriver driver_;
};

an::Anotacion box(int sx, int sy, int sw, int sh, int x0, int y0, int x1, int y1) {
    an::Anotacion a;
    a.kind = "box";
    a.x1 = float(double(x0 - sx) / sw);
    a.y1 = float(double(y0 - sy) / sh);
    a.x2 = float(double(x1 - sx) / sw);
    a.y2 = float(double(y1 - sy) / sh);
    a.color = "#ef4444";
    a.size = 4.0f;
    return a;
}

}  // namespace

TEST_F(CaptureLifetime, ASaveDialogCancelledOrFailingHandsBackTheSameCaptureWithItsMarks) {
    ASSERT_NO_FATAL_FAILURE(start_driven(build_ / "quilmark"));
    const int sx = 300, sy = 200, sw = 800, sh_ = 500;
    const quilmark::RgbaImage frozen = screen(sx, sy, sw, sh_);
    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_TRUE(to_left_overlay());
    ASSERT_TRUE(select(sx, sy, sx + sw, sy + sh_));
    sh("xdotool mousemove " + std::to_string(centre_of("[data-herramienta=\"shape\"]").first) + " " +
       std::to_string(centre_of("[data-herramienta=\"shape\"]").second) + " click 1");
    std::this_thread::sleep_for(300ms);
    drag(400, 300, 600, 450);
    ASSERT_EQ(eval("document.querySelectorAll('.capa-vector > :not(.golpe-forma)').length"), 1);

    // Ctrl+S, then Escape in the file chooser.
    std::set<Window> before = small_windows();
    sh("xdotool mousemove 700 450 key ctrl+s");
    auto dialog = new_window(before);
    ASSERT_TRUE(dialog) << read_file(root_ / "driver.err");
    EXPECT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s)) << "the overlay steps aside for the dialog";
    std::this_thread::sleep_for(1s);  // the chooser reads its folder
    sh("xdotool windowfocus --sync " + std::to_string(*dialog) + " key Escape");
    ASSERT_TRUE(wait_for([&] { return left_overlay_up() && !small_windows().count(*dialog); }, 20s));
    EXPECT_EQ(eval(kValidSelection), 1);

    // A destination that cannot be written: its error shows on the overlay,
    // the selection and the mark stay.
    before = small_windows();
    sh("xdotool key ctrl+s");
    dialog = new_window(before);
    ASSERT_TRUE(dialog);
    std::this_thread::sleep_for(1s);
    sh("xdotool windowfocus --sync " + std::to_string(*dialog) +
       " key ctrl+a type --delay 20 /proc/quilmark-no-such.png");
    sh("xdotool key Return");
    ASSERT_TRUE(wait_for([&] { return left_overlay_up() && !small_windows().count(*dialog); }, 20s));
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelectorAll('[role=alert]').length") == 1; }, 10s))
        << eval("document.body.innerText").dump();
    EXPECT_EQ(eval(kValidSelection), 1);

    // Enter copies exactly the selection with the mark drawn before.
    sh("xdotool mousemove 700 450 key Return");
    auto clip = clipboard_png(uint32_t(sw), uint32_t(sh_));
    ASSERT_TRUE(clip) << crono() << read_file(root_ / "driver.err");
    quilmark::RgbaImage expected = frozen;
    an::render_annotations(expected, {box(sx, sy, sw, sh_, 400, 300, 600, 450)});
    size_t differ = 0;
    for (size_t i = 0; i < expected.pixels.size(); i += 4)
        if (std::memcmp(&expected.pixels[i], &clip->pixels[i], 4) != 0 && ++differ <= 5)
            ADD_FAILURE() << "pixel " << (i / 4) % uint32_t(sw) << "," << (i / 4) / uint32_t(sw) << " differs";
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
}

TEST_F(CaptureLifetime, EveryWayOutOfTheOverlayLetsTheNextCaptureStart) {
    ASSERT_NO_FATAL_FAILURE(start_driven(build_ / "quilmark"));
    const json region = {{"x", 300}, {"y", 200}, {"width", 400}, {"height", 300}};
    struct Way {
        const char* name;
        std::function<void()> take;
    };
    const std::vector<Way> ways = {
        {"recording cancelled",
         [&] {
             ASSERT_EQ(call("recording_prepare", {{"region", region}}), (json{{"ok", nullptr}}));
             const json status = call("recording_status", json::object());
             ASSERT_TRUE(status["ok"].is_object()) << status.dump();
             ASSERT_EQ(call("recording_control", {{"id", status["ok"]["id"]}, {"action", "cancel"}}),
                       (json{{"ok", nullptr}}));
         }},
        {"copy", [&] { ASSERT_TRUE(call("capture_still", {{"region", region}, {"action", "copy"}, {"annotations", json::array()}}).contains("ok")); }},
        {"save", [&] { ASSERT_TRUE(call("capture_still", {{"region", region}, {"action", "save"}, {"annotations", json::array()}}).contains("ok")); }},
        {"pin", [&] { ASSERT_TRUE(call("capture_still", {{"region", region}, {"action", "pin"}, {"annotations", json::array()}}).contains("ok")); }},
        {"edit", [&] { ASSERT_TRUE(call("capture_still", {{"region", region}, {"action", "edit"}, {"annotations", json::array()}}).contains("ok")); }},
        {"all screens", [&] { ASSERT_TRUE(call("capture_all_screens", {{"action", "copy"}}).contains("ok")); }},
        {"cancel", [&] { ASSERT_EQ(call("cancel_capture", json::object()), (json{{"ok", nullptr}})); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(capture());
        ASSERT_TRUE(to_left_overlay());
        ASSERT_NO_FATAL_FAILURE(way.take());
        ASSERT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
    }
    // And once more after the last.
    ASSERT_NO_FATAL_FAILURE(capture());
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
}

TEST_F(CaptureLifetime, ARecognitionAnsweredAfterEscapeLeavesTheNextCaptureAlone) {
    // The application with a tools program that takes its time to read text.
    const fs::path app = root_ / "app";
    fs::create_directories(app / "assets" / "macos");
    fs::copy_file(build_ / "quilmark", app / "quilmark");
    fs::permissions(app / "quilmark", fs::perms::owner_all);
    const fs::path tools = app / "assets" / "macos" / "QuilmarkMacTools";
    std::ofstream(tools) << "#!/bin/sh\n"
                         << "if [ \"$1\" = ocr ]; then\n"
                         << "  touch '" << (root_ / "ocr-started").string() << "'\n"
                         << "  while [ ! -e '" << (root_ / "ocr-go").string() << "' ]; do sleep 0.1; done\n"
                         << "  echo '[{\"text\":\"hola\",\"x\":0.1,\"y\":0.1,\"width\":0.5,\"height\":0.2}]'\n"
                         << "  exit 0\n"
                         << "fi\n"
                         << "exec '" << (build_ / "assets" / "macos" / "QuilmarkMacTools").string() << "' \"$@\"\n";
    fs::permissions(tools, fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(start_driven(app / "quilmark"));

    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_TRUE(to_left_overlay());
    ASSERT_TRUE(select(300, 200, 700, 500));
    sh("xdotool key t");
    ASSERT_TRUE(wait_for([&] { return fs::exists(root_ / "ocr-started"); }, 30s))
        << eval("document.body.innerText").dump() << read_file(root_ / "driver.err");
    sh("xdotool key Escape");
    ASSERT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));

    ASSERT_NO_FATAL_FAILURE(capture());
    const size_t results_before = small_windows().size();
    std::ofstream(root_ / "ocr-go") << "";
    // The text of the first capture shows in its window...
    EXPECT_TRUE(wait_for([&] { return small_windows().size() > results_before; }, 30s));
    std::this_thread::sleep_for(1s);
    // ...and the second capture runs on.
    EXPECT_TRUE(left_overlay_up());
    // (its text window may now lie over the display: the copy is asked by the page)
    ASSERT_TRUE(to_left_overlay());
    const json region = {{"x", 300}, {"y", 200}, {"width", 400}, {"height", 300}};
    EXPECT_TRUE(call("capture_still", {{"region", region}, {"action", "copy"}, {"annotations", json::array()}})
                    .contains("ok"));
    EXPECT_TRUE(clipboard_png(400, 300)) << crono();
    EXPECT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
}

TEST_F(CaptureLifetime, AParkedPageKeepsNoPictureAndAFailedLoadNeverShowsTheLastOne) {
    ASSERT_NO_FATAL_FAILURE(start_driven(build_ / "quilmark"));
    const quilmark::RgbaImage first = screen(0, 0, 1920, 1080);
    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_TRUE(to_left_overlay());
    EXPECT_GT(eval("document.querySelectorAll('.fondo img').length").get<int>(), 0);
    sh("xdotool mousemove 500 500 key Escape");
    ASSERT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelectorAll('.fondo img').length") == 0; }, 10s));

    // The screen changes; the next picture will not load on this page.
    clear_root(dpy_);
    XSetWindowBackground(dpy_, DefaultRootWindow(dpy_), 0x203040);
    XClearWindow(dpy_, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    eval("(() => { HTMLImageElement.prototype.decode = () => Promise.reject(new Error('roto')); "
         "const invoke = window.__QUILMARK__.invoke; window.__QUILMARK__.invoke = (n, a) => "
         "n.startsWith('freeze_') ? Promise.reject('roto') : invoke(n, a); return true; })()");
    ASSERT_NO_FATAL_FAILURE(capture());
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelectorAll('[role=alert]').length") == 1; }, 10s));
    // Nowhere does the first capture's picture show through.
    const quilmark::RgbaImage now = screen(0, 0, 1920, 1080);
    size_t old_pixels = 0;
    for (size_t i = 0; i < now.pixels.size(); i += 4 * 97) {
        bool same = true;
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(now.pixels[i + c]) - int(first.pixels[i + c]) * 140 / 255) > 2) same = false;
        const bool plain = first.pixels[i] == 0x20 && first.pixels[i + 1] == 0x30;
        if (same && !plain) ++old_pixels;
    }
    EXPECT_LT(old_pixels, now.pixels.size() / (4 * 97) / 20);
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !left_overlay_up(); }, 20s));
}

// How long a capture lives in the real application, driven with real X
// events (xdotool, xclip): a save dialog cancelled or failing hands the same
// capture back; every way out of the overlay lets the next capture start, the
// settings asked for from it as well, which then come up over everything; an
// action that answers after its capture ended leaves the next one alone; a
// parked page keeps nothing of its capture's picture. WebDriver only reads the
// overlay page and calls its commands.
#include <gtest/gtest.h>

#include "encode/anotacion.hpp"
#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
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

class CaptureLifetime : public OverlayApp {
protected:
    CaptureLifetime() : OverlayApp("qm-lifetime-") {}

    void SetUp() override {
        OverlayApp::SetUp();
        if (HasFatalFailure()) return;
        write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", (root_ / "saved").string()}});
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

    // Whether an overlay covers any part of either display.
    bool an_overlay_up() {
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.title == "Quilmark" && w.attributes.map_state == IsViewable && w.attributes.width >= 1900 &&
                w.attributes.x < 3840 && w.attributes.x + w.attributes.width > 0 && w.attributes.y < 1080 &&
                w.attributes.y + w.attributes.height > 0)
                return true;
        return false;
    }

    // Whether the main window is shown and is the uppermost window at its
    // own middle.
    bool main_window_on_top() {
        std::optional<TopLevel> main;
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.title.starts_with("Quilmark") && w.attributes.map_state == IsViewable &&
                w.attributes.width >= 780 && w.attributes.width < 1900)
                main = w;
        if (!main) return false;
        const int cx = main->attributes.x + main->attributes.width / 2;
        const int cy = main->attributes.y + main->attributes.height / 2;
        std::optional<Window> top;
        for (const TopLevel& w : top_level_windows(dpy_))  // bottom first
            if (w.attributes.map_state == IsViewable && w.attributes.x <= cx &&
                cx < w.attributes.x + w.attributes.width && w.attributes.y <= cy &&
                cy < w.attributes.y + w.attributes.height)
                top = w.id;
        return top == main->id;
    }

    // The top-level windows, bottom first, for a failure's message.
    std::string windows_listed() {
        std::string out;
        for (const TopLevel& w : top_level_windows(dpy_))
            out += std::to_string(w.id) + " \"" + w.title + "\" " + std::to_string(w.attributes.x) + "," +
                   std::to_string(w.attributes.y) + " " + std::to_string(w.attributes.width) + "x" +
                   std::to_string(w.attributes.height) + (w.attributes.map_state == IsViewable ? " shown" : "") +
                   (w.attributes.override_redirect ? " override" : "") + "\n";
        return out;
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

    // Drags out a selection on the page the driver is on, again when the
    // page was not yet taking the pointer.
    bool select(int x0, int y0, int x1, int y1) {
        for (int i = 0; i < 3; ++i) {
            drag(x0, y0, x1, y1);
            if (wait_for([&] { return eval(kValidSelection) == 1; }, 3s)) return true;
        }
        return false;
    }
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

TEST_F(CaptureLifetime, SettingsAskedFromAnOverlayEndTheCaptureAndComeUpOnTop) {
    ASSERT_NO_FATAL_FAILURE(start_driven(build_ / "quilmark"));
    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_TRUE(to_left_overlay());
    ASSERT_FALSE(keyboard_free(dpy_));
    ASSERT_FALSE(main_window_on_top());

    ASSERT_EQ(call("open_settings"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([&] { return !an_overlay_up(); }, 10s));
    EXPECT_TRUE(wait_for([&] { return keyboard_free(dpy_); }, 10s));
    EXPECT_TRUE(wait_for([&] { return main_window_on_top(); }, 10s)) << windows_listed();
    // And still so a while later: nothing of the capture comes back.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(an_overlay_up());
    EXPECT_TRUE(keyboard_free(dpy_));
    EXPECT_TRUE(main_window_on_top());

    // The capture has ended: the next one starts.
    ASSERT_NO_FATAL_FAILURE(capture());
    EXPECT_TRUE(left_overlay_up());
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !an_overlay_up(); }, 10s));
}

TEST_F(CaptureLifetime, ARecognitionAnsweredAfterEscapeLeavesTheNextCaptureAlone) {
    // The application (its library beside it) with a tools program that
    // takes its time to read text.
    const fs::path app = root_ / "app";
    fs::create_directories(app / "assets" / "macos");
    fs::copy_file(build_ / "quilmark", app / "quilmark");
    fs::permissions(app / "quilmark", fs::perms::owner_all);
    fs::create_directory_symlink(build_ / "lib", app / "lib");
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
    EXPECT_GT(eval("document.querySelectorAll('.fondo > *').length").get<int>(), 0);
    sh("xdotool mousemove 500 500 key Escape");
    ASSERT_TRUE(wait_for([&] { return !left_overlay_up(); }, 10s));
    EXPECT_TRUE(wait_for([&] { return eval("document.querySelectorAll('.fondo > *').length") == 0; }, 10s));

    // The screen changes; the next picture will not load on this page.
    clear_root(dpy_);
    XSetWindowBackground(dpy_, DefaultRootWindow(dpy_), 0x203040);
    XClearWindow(dpy_, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    eval("(() => { HTMLImageElement.prototype.decode = () => Promise.reject(new Error('roto')); "
         "CanvasRenderingContext2D.prototype.putImageData = () => { throw new Error('roto'); }; "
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

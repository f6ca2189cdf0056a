// The editor in this process with the real shell, registry and pages: a
// session made by session_store::create_session from a known image, its
// window opened by windows_mgr::open_editor_window, exported from the page;
// the written files and the clipboard hold exactly the cropped capture with
// its marks inside the frame. Closing the window through the page, a hung
// page and a dead web process all end with the session gone. Pictures of
// the editor, light and dark, are left in <build>/artifacts/.
#include <gtest/gtest.h>

#include "test_support/gtk_pump.hpp"
#include "test_support/painted_image.hpp"
#include "test_support/process_folders.hpp"
#include "test_support/processes.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_config/app_config.hpp"
#include "encode/anotacion.hpp"
#include "encode/decode.hpp"
#include "encode/escalar.hpp"
#include "encode/jpg.hpp"
#include "encode/marco.hpp"
#include "export/export_media.hpp"
#include "startup/startup.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "session_store/session_store.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

using namespace quilmark;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Builds an opaque test image in which every pixel depends on its place. Red alternates between
// 230 and 40 on an 8-pixel checkerboard, green rises with x and blue with y, so a crop, offset or
// scale mistake changes the result. For example, at (8, 0), x/8 + y/8 = 1 is odd, so red is 230;
// with w = 320, x = 160 gives green 160*255/320 = 127.
RgbaImage capture_like(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [w, h](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t((x / 8 + y / 8) % 2 ? 230 : 40);
        p[1] = uint8_t(x * 255 / w);
        p[2] = uint8_t(y * 255 / h);
        p[3] = 255;
    });
}

class Editor : public ::testing::Test {
protected:
    // Runs once for the whole suite. The App, registry, root and list of loaded pages are static
    // and shared, so windows and state carry over from one test to the next. Folders are
    // redirected under a fresh temporary root before anything asks for paths. Acquiring the
    // default main context makes this thread its owner, which the pumping helpers rely on.
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("qm-editor-" + paths::new_uuid()));
        use_folders_under(*root_);
        gtk_init(nullptr, nullptr);
        g_main_context_acquire(g_main_context_default());

        app_ = new shell::App(app_config::generate_context());
        // Marking the settings as onboarded and pointing the save directory under the root sends
        // exports with a null destination to root/saved, which the PNG/JPEG test checks. An error
        // from creating the sessions folder is swallowed through ec.
        app_->setup = [](shell::App& a) -> Status {
            Settings s = Settings::defaults();
            s.onboarded = true;
            s.save_directory = (*root_ / "saved").string();
            a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
            std::error_code ec;
            fs::create_directories(*paths::work_dir() / "sessions", ec);
            return {};
        };
        app_->window_event = startup::handle_window_event;
        app_->run_event = startup::handle_run_event;
        registry_ = new commands::Registry(startup::build_registry(*app_));
        // The lambdas capture nothing and reach the handlers through the static pointers, so they
        // work only after registry_ and app_ are set here.
        app_->invoke_handler = [](shell::Invoke&& inv) { return startup::handle_invoke(*app_, *registry_, std::move(inv)); };
        // Appends a label every time a page finishes loading, reloads included. Labels accumulate
        // and are never removed, so a wait on a label is met by any earlier load of a window with
        // that label.
        app_->page_loaded = [](shell::Window& w) { loaded_->push_back(w.label()); };
        ASSERT_TRUE(app_->build({"quilmark"}));
        // No test starts until the main page has loaded, since several tests call into it.
        ASSERT_TRUE(pump_until([] { return std::find(loaded_->begin(), loaded_->end(), "main") != loaded_->end(); }));
    }

    static AppState& state() { return app_->state<AppState>(); }

    // A session of the known image and its editor window, once its page shows
    // the editor. Answers the window's label.
    std::string open_editor(const RgbaImage& image, Rect region) {
        // The session is kept in session_ so the test can use its id and folder. On failure the
        // label is empty and every caller asserts on that.
        auto s = session_store::create_session(state(), image, region);
        EXPECT_TRUE(s);
        if (!s) return {};
        session_ = *s;
        EXPECT_TRUE(windows_mgr::open_editor_window(*app_, s->id));
        std::string label;
        // If several windows start with "editor-", the last one listed is the one kept.
        for (shell::Window* w : app_->windows())
            if (w->label().starts_with("editor-")) label = w->label();
        EXPECT_FALSE(label.empty());
        EXPECT_TRUE(pump_until([&] { return std::find(loaded_->begin(), loaded_->end(), label) != loaded_->end(); }));
        // A finished load is not enough: this waits until the page has put in its editor toolbar.
        // run_js answers with "ok" holding the script's return value.
        EXPECT_TRUE(pump_until([&] {
            json r = run_js(view(label), "return !!document.querySelector('.editor-barra');");
            return r.contains("ok") && r["ok"] == true;
        }));
        return label;
    }
    // Answers null when no window has that label, for example once an editor has closed.
    static WebKitWebView* view(const std::string& label) {
        shell::Window* w = app_->get_window(label);
        return w ? w->web_view() : nullptr;
    }
    static bool editor_open() {
        // This matches the prefix "editor" without the dash, so any editor window counts.
        for (shell::Window* w : app_->windows())
            if (w->label().starts_with("editor")) return true;
        return false;
    }

    static inline fs::path* root_ = nullptr;
    static inline shell::App* app_ = nullptr;
    static inline commands::Registry* registry_ = nullptr;
    // These are allocated once and live for the rest of the process, shared by every test.
    static inline std::vector<std::string>* loaded_ = new std::vector<std::string>();
    // Each test gets its own fixture, and each open_editor call in that test overwrites this
    // member.
    SessionData session_;
};

// The request is spliced into the script as JSON text and sent through the page's own invoke. The
// answer holds "ok" with the result or "err" with the message.
json export_from(WebKitWebView* v, const json& request) {
    return run_js(v, "return await window.__QUILMARK__.invoke('export_media', {request: " + request.dump() + "});");
}

}  // namespace

// The capture is 320 x 200 and the region asked for is 160 x 100 at (100, 50), so the window title
// can only show "160 × 100" after the session has been read back from the store.
TEST_F(Editor, ExportsPngAndJpegWithCropMarksAndFrameAsTheStepsMakeThem) {
    const RgbaImage image = capture_like(320, 200);
    const std::string label = open_editor(image, Rect{100, 50, 160, 100});
    ASSERT_FALSE(label.empty());
    // The title names the region once the session is read.
    ASSERT_TRUE(pump_until([&] {
        return std::string(gtk_window_get_title(GTK_WINDOW(app_->get_window(label)->gtk_window()))) ==
               "Quilmark · Editor · 160 × 100";
    }));
    // Progress is heard in this editor; the main page hears none of it.
    for (const char* l : {label.c_str(), "main"})
        run_js(view(l), "window.__ev = []; window.__QUILMARK__.listen('dornavel://export-progress', p => __ev.push(p));");

    const json marks = json::parse(R"([
        {"kind":"box","x1":0.3,"y1":0.3,"x2":0.6,"y2":0.7,"color":"#ef4444","text":""},
        {"kind":"arrow","x1":0.7,"y1":0.25,"x2":0.4,"y2":0.6,"color":"#0a9bff","text":""}])");
    // The crop is given as fractions of the capture, from (x1, y1) to (x2, y2).
    const json crop = {{"x1", 0.25}, {"y1", 0.2}, {"x2", 0.75}, {"y2", 0.8}};
    // By hand: the crop is 160 x 120 pixels of the 320 x 200 capture, shown
    // at 201 x 151; a margin of 30 makes a (201 + 60 + 1) x (151 + 60 + 1) file.
    auto list = encode::anotacion::read_annotations(marks);
    ASSERT_TRUE(list);
    const encode::escalar::Recorte rc{0.25f, 0.2f, 0.75f, 0.8f};
    // Taking 0.25 to 0.75 of 320 gives 160 pixels, and 0.2 to 0.8 of 200 gives 120, as the next
    // two asserts check.
    const auto px = encode::escalar::crop_to_pixels(rc, 320, 200);
    ASSERT_EQ(px.width, 160u);
    ASSERT_EQ(px.height, 120u);
    // The expected file is built with the same steps the export uses: crop, resize to the
    // requested 201 x 151, draw the marks after mapping their fractions into the crop, then frame.
    RgbaImage marked = encode::escalar::resize_to(encode::escalar::crop(image, px), 201, 151);
    encode::anotacion::render_annotations(marked, exporter::map_into_crop(*list, rc));
    // A margin of 30 with a shadow turns 201 x 151 into 262 x 212, the size asserted next and the
    // size both exported files must have.
    const RgbaImage want = encode::marco::apply_frame(marked, 30, encode::marco::Background::Atardecer, true);
    ASSERT_EQ(want.width, 262u);
    ASSERT_EQ(want.height, 212u);

    // Both formats use one request. The null destination falls back to the save directory set in
    // the settings.
    for (const char* format : {"png", "jpg"}) {
        json request = {{"sessionId", session_.id}, {"format", format}, {"width", 201},        {"height", 151},
                        {"quality", 85},            {"margin", 30},     {"background", "atardecer"}, {"shadow", true},
                        {"annotations", marks},     {"crop", crop},     {"destination", nullptr}, {"file", nullptr},
                        {"copyToClipboard", false}};
        json r = export_from(view(label), request);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        const fs::path path = r["ok"]["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), *root_ / "saved");
        // The byte count the command reports must match the size of the file on disk.
        EXPECT_EQ(r["ok"]["bytes"].get<uint64_t>(), fs::file_size(path));
        auto back = encode::read_image_file(path);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->width, 262u);
        ASSERT_EQ(back->height, 212u);
        if (std::string(format) == "png") {
            // PNG is lossless, so the whole file, frame included, must equal the reference.
            EXPECT_TRUE(*back == want);
            // Inside the frame: the cropped capture with its marks, pixel for pixel.
            bool same = true;
            // Each row of the crop begins at (30, 30) in the file, after the margin, and spans 201
            // pixels of 4 bytes.
            for (uint32_t y = 0; y < 151 && same; ++y)
                same = std::equal(back->at(30, 30 + y), back->at(30, 30 + y) + 201 * 4, marked.at(0, y));
            EXPECT_TRUE(same);
        } else {
            // JPEG is lossy, so the file is compared with the reference after encoding it at
            // quality 85 and decoding it again. This only matches if the export encodes the same
            // pixels at the same quality.
            auto enc = encode::jpg::encode_jpeg(want, 85);
            ASSERT_TRUE(enc);
            auto dec = encode::jpg::decode_jpeg(*enc);
            ASSERT_TRUE(dec);
            EXPECT_TRUE(*back == *dec);
        }
    }
    // Gives the progress events time to reach the pages before they are read.
    pump_for(200ms);
    json heard = run_js(view(label), "return window.__ev;");
    // Each export reports "reading" and then "done", so the two exports give four events in order.
    EXPECT_EQ(heard["ok"], json::parse(R"([{"stage":"reading","done":0,"total":1},{"stage":"done","done":1,"total":1},
                                          {"stage":"reading","done":0,"total":1},{"stage":"done","done":1,"total":1}])"));
    EXPECT_EQ(run_js(view("main"), "return window.__ev;")["ok"], json::array());
}

TEST_F(Editor, ClipboardExportHoldsTheWrittenPixels) {
    const RgbaImage image = capture_like(90, 60);
    const std::string label = open_editor(image, Rect{0, 0, 90, 60});
    ASSERT_FALSE(label.empty());
    // A null crop exports the whole 90 x 60 image, and the file goes to an explicit folder instead
    // of the save directory.
    json request = {{"sessionId", session_.id}, {"format", "png"}, {"width", 90}, {"height", 60}, {"quality", 80},
                    {"margin", 12}, {"background", "gris"}, {"shadow", false},
                    {"annotations", json::parse(R"([{"kind":"step","x1":0.5,"y1":0.5,"x2":0.5,"y2":0.5,"color":"#22c55e","text":"1"}])")},
                    {"crop", nullptr}, {"destination", (*root_ / "clip").string()}, {"file", nullptr}, {"copyToClipboard", true}};
    json r = export_from(view(label), request);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["copied"], true);
    EXPECT_EQ(r["ok"]["copyError"], nullptr);
    auto written = encode::read_image_file(r["ok"]["path"].get<std::string>());
    ASSERT_TRUE(written);

    std::string png;
    bool done = false;
    // xclip runs on another thread because this thread must keep pumping the main loop while xclip
    // waits for the clipboard contents.
    std::thread reader([&] {
        png = test_support::command_output("xclip -selection clipboard -t image/png -o");
        done = true;
    });
    // The wait gives up after 10 s. The decode below then fails and reports how many bytes xclip
    // printed.
    pump_until([&] { return done; }, 10s);
    reader.join();
    auto pasted = encode::decode_image(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(pasted) << png.size();
    // What is pasted must be pixel for pixel what was written to disk.
    EXPECT_TRUE(*pasted == *written);
}

TEST_F(Editor, RefusalsAnswerTheirTextsAndLeaveNothingBehind) {
    const std::string label = open_editor(capture_like(64, 48), Rect{0, 0, 64, 48});
    ASSERT_FALSE(label.empty());
    const fs::path dest = *root_ / "refused";
    fs::create_directories(dest);
    // A regular file used as a folder in the destination path makes writing fail with an
    // input/output error.
    std::ofstream(*root_ / "plain-file") << "x";
    auto request = [&](const std::string& id, const std::string& format, uint32_t w, uint32_t h, const std::string& to) {
        return json{{"sessionId", id}, {"format", format}, {"width", w}, {"height", h}, {"quality", 80},
                    {"margin", 0}, {"background", "blanco"}, {"shadow", true}, {"annotations", json::array()},
                    {"crop", nullptr}, {"destination", to}, {"file", nullptr}, {"copyToClipboard", false}};
    };
    struct Case {
        json request;
        std::string want;
    };
    // The cases are, in order: an unknown format, an unknown session, a destination below a plain
    // file, a size too large to export, and a request with no format field.
    const Case cases[] = {
        {request(session_.id, "gif", 64, 48, dest.string()), "formato de imagen desconocido: gif"},
        {request("0000000000", "png", 64, 48, dest.string()), "sesión desconocida: 0000000000"},
        {request(session_.id, "png", 64, 48, (*root_ / "plain-file" / "x").string()), "error de entrada/salida: "},
        {request(session_.id, "png", 99999, 99999, dest.string()), "la imagen exportada es demasiado grande: 99999 × 99999 px"},
        {json{{"sessionId", session_.id}}, "invalid args `request` for command `export_media`: missing field `format`"},
    };
    for (const Case& c : cases) {
        json r = export_from(view(label), c.request);
        ASSERT_TRUE(r.contains("err")) << r.dump();
        // rfind(want, 0) == 0 means the error starts with the expected text. The input/output case
        // can only be matched this way, because the system's message follows the prefix.
        EXPECT_EQ(r["err"].get<std::string>().rfind(c.want, 0), 0u) << r["err"];
    }
    // Discarded while its export runs: a large output keeps the export busy
    // while the discard arrives.
    json mid = run_js(view(label), "const q = window.__QUILMARK__.invoke('export_media', {request: " +
                                       request(session_.id, "png", 4000, 4000, dest.string()).dump() +
                                       "}); await window.__QUILMARK__.invoke('discard_session', {sessionId: '" +
                                       session_.id + "'}); return await q;");
    ASSERT_TRUE(mid.contains("err")) << mid.dump().substr(0, 300);
    EXPECT_EQ(mid["err"], "sesión desconocida: " + session_.id);
    // No refused or interrupted export may leave a file, complete or partial, in the destination.
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(Editor, ClosingThroughThePageDiscardsTheSessionAndCacheFollows) {
    const std::string label = open_editor(capture_like(50, 40), Rect{0, 0, 50, 40});
    ASSERT_FALSE(label.empty());
    // The folder is saved now because the session is gone once the window closes.
    const fs::path dir = session_.dir;
    // With the editor open the cache cannot be cleared.
    json refused = run_js(view("main"), "return await window.__QUILMARK__.invoke('clear_cache', {});");
    EXPECT_EQ(refused.value("err", ""), "cierra el editor antes de vaciar la caché");
    EXPECT_TRUE(fs::exists(dir));
    json info = run_js(view(label), "return await window.__QUILMARK__.invoke('session_info', {sessionId: '" + session_.id + "'});");
    EXPECT_EQ(info["ok"]["region"], json::parse(R"({"x":0,"y":0,"width":50,"height":40})"));

    // The window's close button: the page discards and destroys.
    gtk_window_close(GTK_WINDOW(app_->get_window(label)->gtk_window()));
    ASSERT_TRUE(pump_until([&] { return app_->get_window(label) == nullptr; }, 2s));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(session_store::find_session(state(), session_.id));

    // A stray session left on disk goes with the cache.
    fs::create_directories(state().data_dir / "sessions" / "aaaaaaaaaa");
    std::ofstream(state().data_dir / "sessions" / "aaaaaaaaaa" / "capture.png") << "123";
    json stats = run_js(view("main"), "return await window.__QUILMARK__.invoke('cache_stats', {});");
    EXPECT_EQ(stats["ok"]["sessions"], 1);
    json cleared = run_js(view("main"), "return await window.__QUILMARK__.invoke('clear_cache', {});");
    EXPECT_EQ(cleared["ok"], json::parse(R"({"bytes":0,"sessions":0})"));
    EXPECT_TRUE(fs::is_empty(state().data_dir / "sessions"));
}

TEST_F(Editor, EscapeWithNothingToLeaveClosesTheEditor) {
    const std::string label = open_editor(capture_like(50, 40), Rect{0, 0, 50, 40});
    ASSERT_FALSE(label.empty());
    // An Escape with nothing in progress closes the editor and removes its session folder.
    run_js(view(label), "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
    ASSERT_TRUE(pump_until([&] { return app_->get_window(label) == nullptr; }, 2s));
    EXPECT_FALSE(fs::exists(session_.dir));
}

TEST_F(Editor, OpeningASecondEditorReplacesTheFirst) {
    const std::string first = open_editor(capture_like(50, 40), Rect{0, 0, 50, 40});
    // A copy is kept because the second open_editor overwrites session_.
    const SessionData first_session = session_;
    const std::string second = open_editor(capture_like(60, 40), Rect{0, 0, 60, 40});
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    // Opening the second editor closed the first window and deleted the first session's folder.
    EXPECT_EQ(app_->get_window(first), nullptr);
    EXPECT_FALSE(fs::exists(first_session.dir));
    int editors = 0;
    for (shell::Window* w : app_->windows()) editors += w->label().starts_with("editor") ? 1 : 0;
    EXPECT_EQ(editors, 1);
}

// Pictures of the editor with a crop, marks and a frame, with the theme set
// light and dark: the editor stays dark either way.
TEST_F(Editor, PicturesStayDarkWhateverTheTheme) {
    const std::string label = open_editor(capture_like(640, 400), Rect{0, 0, 640, 400});
    ASSERT_FALSE(label.empty());
    // QM_ARTIFACTS_DIR is a build-time macro, and the pictures are written there.
    fs::create_directories(QM_ARTIFACTS_DIR);
    for (const char* tema : {"claro", "oscuro"}) {
        // The theme is stored in the page's localStorage and the page is reloaded so it reads the
        // new value.
        run_js(view(label), std::string("localStorage.setItem('dornavel.tema', '") + tema + "'); location.reload();");
        // The short pause keeps the poll below from finding the toolbar of the page as it was
        // before the reload.
        pump_for(300ms);
        ASSERT_TRUE(pump_until([&] {
            // This also waits for the editor image to finish loading, so the picture shows the
            // capture.
            json r = run_js(view(label), "return !!document.querySelector('.editor-barra') && document.querySelector('.editor-imagen')?.complete;");
            return r.contains("ok") && r["ok"] == true;
        }));
        // Some marks, a frame and a crop through the page's own controls.
        run_js(view(label), R"(
            const press = (k) => window.dispatchEvent(new KeyboardEvent('keydown', {key: k}));
            const svg = document.querySelector('.editor-capa');
            const drag = (x1, y1, x2, y2) => {
              const r = svg.getBoundingClientRect();
              const at = (x, y) => ({clientX: r.left + x * r.width, clientY: r.top + y * r.height, pointerId: 1, bubbles: true});
              svg.dispatchEvent(new PointerEvent('pointerdown', at(x1, y1)));
              svg.dispatchEvent(new PointerEvent('pointermove', at(x2, y2)));
              svg.dispatchEvent(new PointerEvent('pointerup', at(x2, y2)));
            };
            const tick = () => new Promise((r) => setTimeout(r, 30));
            press('2'); await tick(); drag(0.1, 0.1, 0.45, 0.5); await tick();
            press('1'); await tick(); drag(0.8, 0.2, 0.55, 0.45); await tick();
            press('5'); await tick(); drag(0.7, 0.7, 0.7, 0.7); await tick();
            press('5'); await tick();
            const m = document.querySelector('[data-campo=margen]');
            m.value = '40'; m.dispatchEvent(new Event('input', {bubbles: true})); await tick();
            return true;
        )");
        // Gives the page time to draw the marks, the crop and the new margin before it is checked
        // and photographed.
        pump_for(500ms);
        json fondo = run_js(view(label), "return getComputedStyle(document.body).backgroundColor;");
        // The computed background must be the same for both themes.
        EXPECT_EQ(fondo.value("ok", json()), "rgb(22, 22, 24)") << tema << " " << fondo.dump();
        struct Shot {
            bool done = false;
            cairo_surface_t* surface = nullptr;
        } shot;
        // The snapshot finishes asynchronously. The callback fills the Shot on this frame, which
        // stays alive because pump_until waits for done.
        webkit_web_view_get_snapshot(
            view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* s = static_cast<Shot*>(data);
                s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                s->done = true;
            },
            &shot);
        ASSERT_TRUE(pump_until([&] { return shot.done; }));
        ASSERT_NE(shot.surface, nullptr);
        const std::string file = std::string(QM_ARTIFACTS_DIR) + "/editor-tema-" + tema + ".png";
        EXPECT_EQ(cairo_surface_write_to_png(shot.surface, file.c_str()), CAIRO_STATUS_SUCCESS);
        // The surface the snapshot returned is released once it has been saved.
        cairo_surface_destroy(shot.surface);
    }
}

// Last: a hung or killed web process is left behind.
TEST_F(Editor, AHungPageOrADeadWebProcessStillLetsTheWindowClose) {
    // A page that never answers: the native side steps in after the grace time.
    std::string label = open_editor(capture_like(50, 40), Rect{0, 0, 50, 40});
    ASSERT_FALSE(label.empty());
    // Blocks the page's only JavaScript thread, so it can never answer the close request.
    webkit_web_view_evaluate_javascript(view(label), "setTimeout(() => { for (;;) {} }, 0);", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    pump_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    gtk_window_close(GTK_WINDOW(app_->get_window(label)->gtk_window()));
    ASSERT_TRUE(pump_until([&] { return app_->get_window(label) == nullptr; }, 10s));
    // The window must have waited out the grace time before closing; 100 ms is allowed for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, windows_mgr::kEditorCloseGrace - 100ms);
    EXPECT_FALSE(fs::exists(session_.dir));
    EXPECT_FALSE(session_store::find_session(state(), session_.id));

    // A web process that is gone: closed at once.
    label = open_editor(capture_like(50, 40), Rect{0, 0, 50, 40});
    ASSERT_FALSE(label.empty());
    // With the web process gone, the close should not wait for the grace time, which the 1 s limit
    // below checks.
    webkit_web_view_terminate_web_process(view(label));
    pump_for(500ms);
    gtk_window_close(GTK_WINDOW(app_->get_window(label)->gtk_window()));
    ASSERT_TRUE(pump_until([&] { return app_->get_window(label) == nullptr; }, 1s));
    EXPECT_FALSE(fs::exists(session_.dir));
}

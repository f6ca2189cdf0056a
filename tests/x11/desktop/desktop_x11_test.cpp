// The desktop integration in this process, on a real X server with the real
// configuration and pages: global shortcuts following the settings (keys
// typed with xdotool), the capture request and its countdown window, the
// tray's native menu, second launches, and the overlay windows' placing.
#include <gtest/gtest.h>

#include "test_support/gtk_pump.hpp"
#include "test_support/process_folders.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#undef Status

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_config/app_config.hpp"
#include "commands/registry.hpp"
#include "crono/crono.hpp"
#include "hotkeys/registrar.hpp"
#include "startup/startup.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "tray/tray_gtk.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/windows_mgr.hpp"

using namespace quilmark;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using namespace test_support;

namespace {

// Runs a shell command on a helper thread while this thread serves the main
// loop, then serves it a little longer so that the events it caused arrive.
void run(const std::string& command) {
    // The shell command runs on a helper thread so this thread can keep serving GTK and X events;
    // keys typed by xdotool are only seen while the loop runs.
    std::atomic<bool> done{false};
    int status = -1;
    std::thread runner([&] {
        status = std::system(command.c_str());
        done = true;
    });
    // Pumps the loop for up to 20 s until the command has returned.
    pump_until([&] { return done.load(); }, 20s);
    runner.join();
    // std::system returns 0 only when the shell ran and exited with status 0.
    ASSERT_EQ(status, 0) << command;
    // The extra 300 ms lets key and window events caused by the command reach their handlers
    // before the test checks marks.
    pump_for(300ms);
}

// Defaulted == compares all three fields; PrintTo gives readable gtest messages on a mismatch.
struct Label {
    std::string id;
    std::string label;
    bool sensitive;
    bool operator==(const Label&) const = default;
    friend void PrintTo(const Label& l, std::ostream* os) { *os << "{" << l.id << ", " << l.label << ", " << l.sensitive << "}"; }
};

// Includes separators; returns empty when no native menu exists. g_list_free frees only the list,
// not the widgets, which stay owned by the menu.
std::vector<GtkWidget*> tray_items() {
    std::vector<GtkWidget*> out;
    GtkMenu* menu = tray::native_menu(tray::kTrayId);
    if (!menu) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it; it = it->next) out.push_back(GTK_WIDGET(it->data));
    g_list_free(children);
    return out;
}

// Separators are skipped; an item without the id data gets an empty id, so it still shows up in
// the comparison.
std::vector<Label> tray_labels() {
    std::vector<Label> out;
    for (GtkWidget* w : tray_items()) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(w)) continue;
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "quilmark-tray-item-id"));
        out.push_back({id ? id : "", gtk_menu_item_get_label(GTK_MENU_ITEM(w)), bool(gtk_widget_get_sensitive(w))});
    }
    return out;
}

// Activates the first item whose id matches; with none, the failure is recorded and the test
// continues.
void choose_tray_item(const std::string& id) {
    for (GtkWidget* w : tray_items()) {
        const char* item = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "quilmark-tray-item-id"));
        if (item && id == item) return gtk_menu_item_activate(GTK_MENU_ITEM(w));
    }
    ADD_FAILURE() << "no tray item " << id;
}

struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
    friend void PrintTo(const Geometry& g, std::ostream* os) {
        *os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
    }
};

// The origin is in root coordinates; a window not yet realized gives all zeros.
Geometry geometry(shell::Window* w) {
    GdkWindow* gw = gtk_widget_get_window(w->gtk_window());
    Geometry g{};
    if (!gw) return g;
    gdk_window_get_origin(gw, &g.x, &g.y);
    g.width = gdk_window_get_width(gw);
    g.height = gdk_window_get_height(gw);
    return g;
}

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every run gets its own folder tree under a fresh uuid, so stored settings and the crono
        // log start empty.
        root_ = new fs::path(fs::temp_directory_path() / ("qm-desktop-" + paths::new_uuid()));
        use_folders_under(*root_);
        // replace with owner_all leaves the tmp folder at mode 0700.
        fs::permissions(*root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // This thread owns the default context, so pumping from the tests dispatches its sources.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
        // Enables the crono log that marks counts.
        crono::enable();

        // One App for the whole suite; it and the registry stay alive until the process ends,
        // shared by every test through the static pointers.
        app_ = new shell::App(app_config::generate_context());
        // Runs when the app is built: state with defaults in Spanish, then the shortcuts, then the
        // tray, whose status becomes the setup's result.
        app_->setup = [](shell::App& a) -> Status {
            Settings s = Settings::defaults();
            s.language = Language::Es;
            a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
            startup::install_global_shortcuts(a);
            return startup::install_tray(a);
        };
        app_->window_event = startup::handle_window_event;
        // Each exit code is recorded and then the exit is prevented, so later tests still have a
        // running app.
        app_->run_event = [](shell::App& a, shell::ExitRequest& r) {
            exits_.push_back(r.code);
            startup::handle_run_event(a, r);
            r.prevent_exit();  // the test goes on
        };
        registry_ = new commands::Registry(startup::build_registry(*app_));
        // Page calls go through the same registry that call uses.
        app_->invoke_handler = [](shell::Invoke&& inv) { return startup::handle_invoke(*app_, *registry_, std::move(inv)); };
        // Labels accumulate for the whole suite; tests wait by counting them.
        app_->page_loaded = [](shell::Window& w) { loaded_.push_back(w.label()); };
        ASSERT_TRUE(app_->build({"quilmark"}));
        // No test starts before the main page has loaded.
        ASSERT_TRUE(pump_until([] { return std::count(loaded_.begin(), loaded_.end(), "main") > 0; }));
    }

    void SetUp() override {
        // Every test starts from the defaults, as set_settings stores them.
        change([](Settings&) {});
        // Waits for any capture from the previous test to hand its busy flag back.
        ASSERT_TRUE(pump_until([] { return !state().capture_busy->load(); }, 10s));
    }

    static AppState& state() { return app_->state<AppState>(); }
    // A capture stays open until it ends: end it, and wait until its freeze
    // has handed the busy flag back, so that the next trigger is accepted.
    // A close before the freeze has finished cannot take the flag yet, so the
    // close is repeated, now and then: closing on every turn of the loop
    // floods the pages with events whose answers, served first, keep the
    // freeze's own end from ever being run.
    static void end_capture() {
        // Starts at now so the first turn closes at once; later closes are spaced 200 ms apart.
        auto next_close = std::chrono::steady_clock::now();
        EXPECT_TRUE(pump_until([&] {
            if (std::chrono::steady_clock::now() >= next_close) {
                windows_mgr::close_capture_overlays(*app_);
                next_close = std::chrono::steady_clock::now() + 200ms;
            }
            return !state().capture_busy->load();
        }, 20s));
    }

    // Runs a command as a page would (async bodies run here, inline).
    static std::string call(const std::string& name, json payload = json::object()) {
        // The executor runs each task inline, so out is set before dispatch returns unless the
        // command never answers, leaving "unanswered".
        commands::Call c;
        c.name = name;
        c.payload = std::move(payload);
        c.app = app_;
        c.state = &state();
        c.window_label = "main";
        std::string out = "unanswered";
        registry_->dispatch(
            std::move(c), [&](Result<commands::Reply> r) { out = r ? r->body : "err:" + r.error().display(); },
            [](std::function<void()> task) { task(); });
        return out;
    }

    // set_settings with the defaults (language es) changed by `edit`.
    static json change(const std::function<void(Settings&)>& edit, bool retry = false) {
        // Always starts from the defaults, so fields an edit leaves alone revert to their default
        // values.
        Settings s = Settings::defaults();
        s.language = Language::Es;
        s.onboarded = true;
        edit(s);
        json record = json::parse(settings::serialize_settings(s));
        // Parsing with exceptions off (nullptr, false) turns a non-JSON reply into a discarded
        // value instead of a throw.
        return json::parse(call("set_settings", {{"settings", record}, {"retryShortcuts", retry}}), nullptr, false);
    }

    // Counts the crono log lines whose final tab-separated field is the stage; tests compare
    // counts taken before and after an action.
    static size_t marks(const std::string& stage) {
        std::ifstream in(*paths::work_dir() / "crono.log");
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            if (line.size() > stage.size() && line.ends_with("\t" + stage)) ++n;
        return n;
    }

    // Text forms of the registered shortcuts, in the registrar's order.
    static std::vector<std::string> registered() {
        std::vector<std::string> out;
        for (const auto& s : hotkeys::registered()) out.push_back(hotkeys::to_text(s));
        return out;
    }

    static inline fs::path* root_ = nullptr;
    static inline shell::App* app_ = nullptr;
    static inline commands::Registry* registry_ = nullptr;
    static inline std::vector<std::string> loaded_;
    static inline std::vector<std::optional<int>> exits_;
};

}  // namespace

// One typed key gives exactly one mark; after the change the old key gives none and the new key
// one.
TEST_F(Desktop, NewCaptureShortcutFiresAndTheOldOneNoLonger) {
    EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+2"});
    EXPECT_EQ(call("shortcut_status"), R"({"capture":true,"printScreen":false,"winShiftS":false})");
    size_t before = marks("atajo");
    run("xdotool key ctrl+shift+2");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();

    // Stored as written ("CmdOrCtrl") but registered in the X form ("Ctrl").
    json stored = change([](Settings& s) { s.capture_shortcut = "CmdOrCtrl+Shift+3"; });
    EXPECT_EQ(stored["captureShortcut"], "CmdOrCtrl+Shift+3");
    EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+3"});
    before = marks("atajo");
    run("xdotool key ctrl+shift+2");
    EXPECT_EQ(marks("atajo"), before);
    run("xdotool key ctrl+shift+3");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();
}

TEST_F(Desktop, RefusedCaptureShortcutKeepsThePreviousOneUntilTheNewOneCanBeHad) {
    // A second client grabs Ctrl+Shift+4 on the root window; the X server allows one grab per key
    // and modifiers, so this process's grab of it is refused.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode four = XKeysymToKeycode(other, XStringToKeysym("4"));
    XGrabKey(other, four, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    // The record is stored as chosen; the status tells the shortcut is not registered.
    json stored = change([](Settings& s) { s.capture_shortcut = "Ctrl+Shift+4"; });
    EXPECT_EQ(stored["captureShortcut"], "Ctrl+Shift+4");
    EXPECT_EQ(settings::load_settings().capture_shortcut, "Ctrl+Shift+4");
    EXPECT_EQ(call("shortcut_status"), R"({"capture":false,"printScreen":false,"winShiftS":false})");
    // The previous shortcut still starts captures.
    EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+2"});
    size_t before = marks("atajo");
    run("xdotool key ctrl+shift+2");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();

    // Other changes keep it too, while the chosen one stays refused.
    change([](Settings& s) {
        s.capture_shortcut = "Ctrl+Shift+4";
        s.print_screen_capture = true;
    });
    // The previous capture shortcut is listed first, then PrintScreen from the other setting.
    EXPECT_EQ(registered(), (std::vector<std::string>{"Ctrl+Shift+2", "PrintScreen"}));
    EXPECT_EQ(call("print_screen_state"), R"({"enabled":true,"active":true,"takenByWindows":true})");

    // Once the other client lets go, a retry takes the chosen one and only then
    // gives the previous one up.
    XCloseDisplay(other);
    // Closing the other connection releases its grab; retry asks for the chosen shortcut to be
    // tried again.
    change([](Settings& s) { s.capture_shortcut = "Ctrl+Shift+4"; }, true);
    EXPECT_EQ(registered(), std::vector<std::string>{"Ctrl+Shift+4"});
    EXPECT_EQ(call("shortcut_status"), R"({"capture":true,"printScreen":false,"winShiftS":false})");
    before = marks("atajo");
    run("xdotool key ctrl+shift+2");
    EXPECT_EQ(marks("atajo"), before);
    run("xdotool key ctrl+shift+4");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();
}

TEST_F(Desktop, PrintScreenAndSuperShiftSFollowTheirSettings) {
    // The capture shortcut naming PrintScreen: one registration serves both.
    change([](Settings& s) {
        s.capture_shortcut = "PrintScreen";
        s.print_screen_capture = true;
    });
    EXPECT_EQ(registered(), std::vector<std::string>{"PrintScreen"});
    EXPECT_EQ(call("shortcut_status"), R"({"capture":true,"printScreen":true,"winShiftS":false})");

    // Starting from defaults puts the capture shortcut back to Ctrl+Shift+2 and turns PrintScreen
    // off.
    change([](Settings& s) { s.take_win_shift_s = true; });
    EXPECT_EQ(registered(), (std::vector<std::string>{"Ctrl+Shift+2", "Shift+Super+S"}));
    EXPECT_EQ(call("shortcut_status"), R"({"capture":true,"printScreen":false,"winShiftS":true})");
    size_t before = marks("atajo");
    run("xdotool key super+shift+s");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();

    // An unreadable capture text registers nothing for itself; the others stay
    // and the previous capture shortcut is kept.
    change([](Settings& s) {
        s.capture_shortcut = "Ctrl+Shift+";
        s.print_screen_capture = true;
        s.take_win_shift_s = true;
    });
    // Ctrl+Shift+2 remains from before, although this change names no usable capture key.
    EXPECT_EQ(registered(), (std::vector<std::string>{"Ctrl+Shift+2", "Shift+Super+S", "PrintScreen"}));
    EXPECT_EQ(call("shortcut_status"), R"({"capture":false,"printScreen":true,"winShiftS":true})");
    EXPECT_EQ(call("print_screen_state"), R"({"enabled":true,"active":true,"takenByWindows":true})");
}

TEST_F(Desktop, TrayMenuInTheLanguageOfTheSettingsAndRelabelled) {
    // The version item carries the app context's version and is not sensitive.
    const std::string version = "Quilmark · " + app_->context().version;
    EXPECT_EQ(tray_labels(), (std::vector<Label>{{"quilmark-version", version, false},
                                                 {"capture", "Capturar región", true},
                                                 {"folder", "Abrir la carpeta", true},
                                                 {"settings", "Ajustes", true},
                                                 {"quit", "Salir", true}}));
    EXPECT_EQ(tray_items().size(), 7u);  // with the two separators

    change([](Settings& s) { s.language = Language::En; });
    EXPECT_EQ(tray_labels(), (std::vector<Label>{{"quilmark-version", version, false},
                                                 {"capture", "Capture Region", true},
                                                 {"folder", "Open Screenshots Folder", true},
                                                 {"settings", "Settings", true},
                                                 {"quit", "Quit", true}}));
    change([](Settings& s) { s.language = Language::ZhCN; });
    EXPECT_EQ(tray_labels(), (std::vector<Label>{{"quilmark-version", version, false},
                                                 {"capture", "区域截图", true},
                                                 {"folder", "打开截图文件夹", true},
                                                 {"settings", "设置", true},
                                                 {"quit", "退出", true}}));
    // The shortcut is reported in its stored form, not the registered one.
    EXPECT_EQ(json::parse(call("tray_menu_state")),
              (json{{"version", app_->context().version}, {"captureShortcut", "CmdOrCtrl+Shift+2"}}));
}

// Hides main first so that only the settings item can make it visible.
TEST_F(Desktop, TrayActions) {
    shell::Window* main = app_->get_window("main");
    ASSERT_NE(main, nullptr);
    (void)main->hide();
    choose_tray_item("settings");
    pump_for(100ms);
    EXPECT_TRUE(main->is_visible());
    (void)main->hide();

    size_t before = marks("atajo");
    choose_tray_item("capture");
    EXPECT_EQ(marks("atajo"), before + 1);
    end_capture();

    // The save folder is made when it is missing.
    fs::path folder = *root_ / "saved" / "deep";
    // The folder does not exist yet; the folder action must create it, nested levels included.
    change([&](Settings& s) { s.save_directory = folder.string(); });
    EXPECT_EQ(call("tray_menu_action", {{"action", "folder"}}), "null");
    EXPECT_TRUE(fs::is_directory(folder));

    // The tray's quit and quit_app each give one prevented exit request with code 0.
    exits_.clear();
    choose_tray_item("quit");
    EXPECT_EQ(call("quit_app"), "null");
    pump_until([] { return exits_.size() == 2; }, 5s);
    EXPECT_EQ(exits_, (std::vector<std::optional<int>>{0, 0}));
}

TEST_F(Desktop, CountdownCentredUnderThePointerCountsDownAndLetsTheNextCaptureIn) {
    change([](Settings& s) { s.capture_delay_seconds = 1; });
    // Moves the pointer onto the right display, at x 2500 of a 1920-wide left one.
    run("xdotool mousemove 2500 300");
    size_t requests = marks("mac-capture-request"), accepted = marks("atajo");
    ASSERT_TRUE(windows_mgr::start_capture(*app_));
    // Both requests are logged, but only the first is accepted while the countdown holds the busy
    // flag.
    ASSERT_TRUE(windows_mgr::start_capture(*app_));  // during the countdown: ignored
    EXPECT_EQ(marks("mac-capture-request"), requests + 2);
    EXPECT_EQ(marks("atajo"), accepted + 1);
    EXPECT_TRUE(state().capture_busy->load());
    EXPECT_TRUE(state().collection_state.value.capturing);

    shell::Window* countdown = app_->get_window("countdown");
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->uri(), "app://localhost/cuenta.html?segundos=1");
    pump_for(200ms);
    EXPECT_TRUE(countdown->is_visible());
    // Centred on the right display: x = 1920 + (1920 - 132) / 2 = 2814, y = (1080 - 132) / 2 =
    // 474.
    EXPECT_EQ(geometry(countdown), (Geometry{1920 + (1920 - 132) / 2, (1080 - 132) / 2, 132, 132}));
    // Hidden after 880 ms, the capture handed on 120 ms later.
    ASSERT_TRUE(pump_until([&] { return !countdown->is_visible(); }, 3s));
    // The capture is open once the countdown has handed it on; end it.
    end_capture();
    EXPECT_FALSE(state().collection_state.value.capturing);

    // The window is kept and told the new delay; on the left display this time.
    change([](Settings& s) { s.capture_delay_seconds = 2; });
    // Waits until the countdown page has loaded at least once before running script in it.
    ASSERT_TRUE(pump_until([&] { return std::count(loaded_.begin(), loaded_.end(), "countdown") > 0; }));
    // Collects every value the page is sent on that event into window.__told for the check at the
    // end.
    json listen = run_js(countdown->web_view(), R"(
        window.__told = [];
        window.__QUILMARK__.listen('dornavel://countdown', n => window.__told.push(n));
        return true;)");
    ASSERT_EQ(listen["ok"], true) << listen.dump();
    run("xdotool mousemove 100 900");
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(windows_mgr::start_capture(*app_));
    EXPECT_EQ(app_->get_window("countdown"), countdown);
    pump_for(100ms);
    EXPECT_TRUE(countdown->is_visible());
    EXPECT_EQ(geometry(countdown), (Geometry{(1920 - 132) / 2, (1080 - 132) / 2, 132, 132}));
    ASSERT_TRUE(pump_until([&] { return !countdown->is_visible(); }, 5s));
    // With a 2 s delay the window must stay visible for at least 1.8 s after the start.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1800ms);
    end_capture();
    pump_for(100ms);
    // The listener must have received 2 and then 0, in that order.
    EXPECT_EQ(run_js(countdown->web_view(), "return window.__told;")["ok"], json::array({2, 0}));
}

TEST_F(Desktop, SecondLaunches) {
    shell::Window* main = app_->get_window("main");
    (void)main->hide();
    // Each case lists the arguments, whether one capture is accepted and whether main ends up
    // visible; the last argument labels failures.
    struct Case {
        std::vector<std::string> args;
        bool captures;
        bool shows_main;
    } cases[] = {
        {{"quilmark", "--capture"}, true, false},
        {{"quilmark", "--cancel", "--capture"}, true, false},
        {{"quilmark", "--capture", "--cancel"}, true, false},
        {{"quilmark", "--cancel"}, false, false},
        {{"quilmark"}, false, true},
        {{"quilmark", "--captured", "-capture"}, false, true},
    };
    // Main is hidden after each case, so each visibility check sees only that case's effect.
    for (const Case& c : cases) {
        size_t before = marks("atajo");
        startup::handle_second_instance(*app_, c.args, "/");
        pump_for(50ms);
        EXPECT_EQ(marks("atajo"), before + (c.captures ? 1 : 0)) << c.args.back();
        if (c.captures) end_capture();
        EXPECT_EQ(main->is_visible(), c.shows_main) << c.args.back();
        (void)main->hide();
    }
}

TEST_F(Desktop, OverlaysArePlacedOverTheirDisplaysAndParkedOutOfSight) {
    std::vector<shell::Window*> overlays;
    // overlay-7 names a display index that is absent, so it must stay hidden when placed.
    for (const char* label : {"overlay-0", "overlay-1", "overlay-7"}) {
        shell::WindowOptions o;
        o.label = label;
        o.url = "index.html";
        o.title = "Quilmark";
        o.width = 300;
        o.height = 200;
        o.decorations = false;
        o.focus = false;
        o.visible = false;
        auto w = app_->create_window(o);
        ASSERT_TRUE(w);
        overlays.push_back(*w);
    }
    windows_mgr::place_overlay_window(*app_);
    // The pages load after the placement and may ask for another size then.
    ASSERT_TRUE(pump_until([] {
        return std::count_if(loaded_.begin(), loaded_.end(), [](const std::string& l) {
                   return l.starts_with("overlay-");
               }) >= 3;
    }, 20s));
    // The extra 500 ms gives the pages time to ask for another size before the geometry is read.
    pump_for(500ms);
    EXPECT_EQ(geometry(overlays[0]), (Geometry{0, 0, 1920, 1080}));
    EXPECT_EQ(geometry(overlays[1]), (Geometry{1920, 0, 1920, 1080}));
    EXPECT_FALSE(overlays[2]->is_visible());  // no display 7

    (void)overlays[2]->show();
    windows_mgr::park_overlay_windows(*app_);
    pump_for(300ms);
    // -1180 = -(1080 + 100); 3940 = 3840 + 100, to the right of both displays.
    EXPECT_EQ(geometry(overlays[0]), (Geometry{0, -1180, 1920, 1080}));
    // Above, left and below are as near the left display: right of both.
    EXPECT_EQ(geometry(overlays[1]), (Geometry{3940, 0, 1920, 1080}));
    EXPECT_EQ(geometry(overlays[2]).x, -200);
    EXPECT_EQ(geometry(overlays[2]).y, -1280);
    for (shell::Window* w : overlays) w->destroy();
    pump_for(100ms);

    // The point (2000, 10) lies on the right display, so its bounds are the ones it reports.
    auto right = windows_mgr::display_bounds_at(2000, 10);
    ASSERT_TRUE(right);
    EXPECT_EQ(*right, (windows_mgr::DisplayBounds{1.0, 1920, 0, 1920, 1080}));
}

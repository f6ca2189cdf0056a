// The completion toast and the submission prompt as real windows on the X
// server, driven through their windows' own bridges the way their pages do:
// announcing, presenting where the work area says, dismissing and opening,
// the input focus left where it was, clicks passing through the prompt, and
// the prompt's timer.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app_config/app_config.hpp"
#include "app_state/notices.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "mainloop/mainloop.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"
#include "test_support/gtk_pump.hpp"
#include "test_support/process_folders.hpp"
#include "test_support/processes.hpp"
#include "windows_mgr/notice_windows.hpp"
// After our headers, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

using namespace quilmark;
using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Geometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class Notices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("qm-notices-" + paths::new_uuid()));
        use_folders_under(*root_);
        gtk_init(nullptr, nullptr);
        g_main_context_acquire(g_main_context_default());
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        // The right-hand display is the main one, and a panel takes the
        // bottom 40 rows of the screen.
        ASSERT_EQ(std::system("xrandr --delmonitor RIGHT >/dev/null 2>&1 && "
                              "xrandr --setmonitor '*RIGHT' 1920/508x1080/286+1920+0 none >/dev/null 2>&1"),
                  0);
        set_cardinals("_NET_CURRENT_DESKTOP", {0});
        set_cardinals("_NET_WORKAREA", {0, 0, 3840, 1040});

        app_ = new shell::App(app_config::generate_context());
        app_->setup = [](shell::App& a) -> Result<void> {
            Settings s = Settings::defaults();
            s.onboarded = true;
            a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
            a.manage(auth::make_app_state(a));
            a.manage(std::make_shared<CompletionToasts>());
            a.manage(std::make_shared<SubmissionFeedbacks>());
            return {};
        };
        registry_ = new commands::Registry(startup::build_registry(*app_));
        app_->invoke_handler = [](shell::Invoke&& inv) { return startup::handle_invoke(*app_, *registry_, std::move(inv)); };
        app_->page_loaded = [](shell::Window& w) { loaded_->insert(w.label()); };
        ASSERT_TRUE(app_->build({"quilmark"}));
        ASSERT_TRUE(pump_until([] { return loaded_->count("main") != 0; }));
    }

    static void TearDownTestSuite() {
        for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP"})
            XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False));
        XSync(dpy_, False);
        EXPECT_EQ(std::system("xrandr --delmonitor RIGHT >/dev/null 2>&1 && "
                              "xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null 2>&1"),
                  0);
    }

    static void set_cardinals(const char* name, std::vector<long> values) {
        XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
        XSync(dpy_, False);
    }

    static json invoke(const char* label, const std::string& call) {
        shell::Window* w = app_->get_window(label);
        if (!w) return json{{"err", "no window"}};
        return run_js(w->web_view(), "return await window.__QUILMARK__.invoke(" + call + ");");
    }

    // Lets every step posted to the main loop so far run.
    static void settle() {
        bool reached = false;
        mainloop::post([&] { reached = true; });
        ASSERT_TRUE(pump_until([&] { return reached; }));
    }

    static bool visible(const char* label) {
        shell::Window* w = app_->get_window(label);
        return w && w->is_visible();
    }

    static ::Window xid(const char* label) {
        return gdk_x11_window_get_xid(gtk_widget_get_window(app_->get_window(label)->gtk_window()));
    }

    // The window's place on the screen as the X server has it.
    static Geometry geometry(const char* label) {
        XSync(dpy_, False);
        ::Window child = 0, root = 0;
        Geometry g;
        unsigned border = 0, depth = 0;
        int ignored = 0;
        XGetGeometry(dpy_, xid(label), &root, &ignored, &ignored, &g.width, &g.height, &border, &depth);
        XTranslateCoordinates(dpy_, xid(label), DefaultRootWindow(dpy_), 0, 0, &g.x, &g.y, &child);
        return g;
    }

    // Waits until the window has been mapped where it was asked to go.
    static Geometry placed(const char* label, const Geometry& expected) {
        Geometry g;
        pump_until([&] { return visible(label) && (g = geometry(label)) == expected; }, 10s);
        return g;
    }

    static void wait_loaded(const char* label) {
        ASSERT_TRUE(pump_until([&] { return loaded_->count(label) != 0; }));
    }

    static inline fs::path* root_ = nullptr;
    static inline Display* dpy_ = nullptr;
    static inline shell::App* app_ = nullptr;
    static inline commands::Registry* registry_ = nullptr;
    static inline std::set<std::string>* loaded_ = new std::set<std::string>;
};

constexpr const char* kToast = "completion-toast";
constexpr const char* kPrompt = "submission-feedback";

TEST_F(Notices, TheToastIsAnnouncedPresentedSupersededAndOpened) {
    EXPECT_EQ(invoke("main", "'completion_toast_ready'")["err"], "通知窗口无权执行此操作");
    EXPECT_EQ(invoke("main", "'completion_toast_dismiss', {sequence: 1}")["err"], "通知窗口无权执行此操作");
    ASSERT_EQ(app_->get_window(kToast), nullptr);

    // The first announcement creates the window hidden; its page asks.
    windows_mgr::show_completion_toast(*app_);
    ASSERT_NE(app_->get_window(kToast), nullptr);
    wait_loaded(kToast);
    EXPECT_FALSE(visible(kToast));
    EXPECT_EQ(invoke(kToast, "'completion_toast_ready'")["ok"], 1);
    EXPECT_EQ(invoke(kToast, "'submission_feedback_present', {sequence: 1}")["err"], "开始整理提示窗口无权执行此操作");

    // Presented on the main display, 16 points in from its work area's
    // bottom-right corner.
    EXPECT_EQ(invoke(kToast, "'completion_toast_present', {sequence: 1}")["ok"], nullptr);
    const Geometry corner{1920 + 1920 - 296, 1040 - 88, 280, 72};
    EXPECT_EQ(placed(kToast, corner), corner);

    // A second completion: the page hears 2; requests about 1 change nothing.
    run_js(app_->get_window(kToast)->web_view(),
           "window.__heard = []; window.__QUILMARK__.listen('quilmark://completion-toast', n => __heard.push(n));");
    windows_mgr::show_completion_toast(*app_);
    json heard;
    pump_until([&] { return (heard = run_js(app_->get_window(kToast)->web_view(), "return __heard;")["ok"]).size() > 0; });
    EXPECT_EQ(heard, json::array({2}));
    EXPECT_EQ(invoke(kToast, "'completion_toast_ready'")["ok"], 2);
    (void)app_->get_window("main")->hide();
    for (const char* stale : {"'completion_toast_dismiss', {sequence: 1}", "'completion_toast_open', {sequence: 1}"})
        EXPECT_EQ(invoke(kToast, stale)["ok"], nullptr) << stale;
    settle();
    EXPECT_TRUE(visible(kToast));
    EXPECT_FALSE(visible("main"));

    // Presenting the current number twice leaves it pending.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(invoke(kToast, "'completion_toast_present', {sequence: 2}")["ok"], nullptr);
    settle();
    EXPECT_EQ(placed(kToast, corner), corner);
    EXPECT_EQ(invoke(kToast, "'completion_toast_ready'")["ok"], 2);

    // Opening the current one hides it and shows the main window at "ai".
    run_js(app_->get_window("main")->web_view(),
           "window.__shown = []; window.__QUILMARK__.listen('dornavel://settings-shown', s => __shown.push(s));");
    EXPECT_EQ(invoke(kToast, "'completion_toast_open', {sequence: 2}")["ok"], nullptr);
    ASSERT_TRUE(pump_until([] { return !visible(kToast) && visible("main"); }));
    EXPECT_TRUE(pump_until([] {
        return run_js(app_->get_window("main")->web_view(), "return __shown;")["ok"] == json::array({"ai"});
    }));
    EXPECT_EQ(invoke(kToast, "'completion_toast_ready'")["ok"], nullptr);
    (void)app_->get_window("main")->hide();
}

TEST_F(Notices, ThePromptIsCentredOnTheAnchorsDisplayLetsClicksThroughAndHidesItself) {
    // Built ahead of use, transparent to the mouse from the start.
    windows_mgr::warm_up_submission_feedback(*app_);
    ASSERT_NE(app_->get_window(kPrompt), nullptr);
    wait_loaded(kPrompt);
    EXPECT_FALSE(visible(kPrompt));
    EXPECT_EQ(invoke(kPrompt, "'submission_feedback_ready'")["ok"], nullptr);
    EXPECT_EQ(invoke("main", "'submission_feedback_ready'")["err"], "开始整理提示窗口无权执行此操作");

    struct Case {
        std::optional<std::pair<double, double>> anchor;
        Geometry at;
    };
    // Work areas: (0, 0, 1920, 1040) on the left, (1920, 0, 1920, 1040) on
    // the right (main) display; the prompt is 132 x 132.
    const Case cases[] = {
        {std::pair{100.5, 900.0}, {894, 454, 132, 132}},
        {std::nullopt, {1920 + 894, 454, 132, 132}},
        {std::pair{-50.0, 10.0}, {1920 + 894, 454, 132, 132}},  // on no display
    };
    run_js(app_->get_window(kPrompt)->web_view(),
           "window.__QUILMARK__.listen('quilmark://submission-feedback', n => __heard.push(n));");
    for (const Case& c : cases) {
        run_js(app_->get_window(kPrompt)->web_view(), "window.__heard = [];");
        // The page's one-second timer starts once it hears the number.
        const auto queued = std::chrono::steady_clock::now();
        windows_mgr::queue_submission_feedback(*app_, c.anchor);
        json heard;
        ASSERT_TRUE(pump_until(
            [&] { return (heard = run_js(app_->get_window(kPrompt)->web_view(), "return __heard;")["ok"]).size() > 0; }));
        ASSERT_EQ(heard.size(), 1u);
        const uint64_t n = heard[0].get<uint64_t>();
        EXPECT_EQ(invoke(kPrompt, "'submission_feedback_ready'")["ok"], n);

        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(invoke(kPrompt, "'submission_feedback_present', {sequence: " + std::to_string(n) + "}")["ok"],
                      nullptr);
        EXPECT_EQ(placed(kPrompt, c.at), c.at);

        int count = -1, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy_, xid(kPrompt), ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
        EXPECT_EQ(count, 0) << "the prompt takes no clicks";

        // Nobody dismisses it: the timer does, once.
        ASSERT_TRUE(pump_until([] { return !visible(kPrompt); }, 10s));
        EXPECT_GE(std::chrono::steady_clock::now() - queued, 1s);
        EXPECT_EQ(invoke(kPrompt, "'submission_feedback_ready'")["ok"], nullptr);
        // Hidden for good: the number is no longer pending.
        EXPECT_EQ(invoke(kPrompt, "'submission_feedback_present', {sequence: " + std::to_string(n) + "}")["ok"],
                  nullptr);
        settle();
        EXPECT_FALSE(visible(kPrompt));
    }
}

TEST_F(Notices, ShownNoticesLeaveTheInputFocusWithTheApplicationInUse) {
    // A window manager that gives mapped windows the focus, and a window of
    // another application holding it.
    const pid_t wm = spawn({"openbox", "--sm-disable"}, current_environment());
    ASSERT_GT(wm, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            stop(pid);
            for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"})
                XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False));
            set_cardinals("_NET_WORKAREA", {0, 0, 3840, 1040});
        }
    } stop_wm{wm};
    ASSERT_TRUE(pump_until([] { return XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", True) != None; }, 10s));
    pump_for(500ms);

    ::Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 300, 200, 0, 0, 0);
    XStoreName(dpy_, other, "another application");
    XMapWindow(dpy_, other);
    XSync(dpy_, False);
    auto focused = [] {
        ::Window f = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &f, &revert);
        return f;
    };
    // Asked of the window manager as a pager would, until it has done it.
    pump_until([&] {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = other;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(dpy_, False);
        pump_for(100ms);
        return focused() == other;
    });
    ASSERT_EQ(focused(), other);

    windows_mgr::show_completion_toast(*app_);
    const uint64_t toast = *app_->state<CompletionToasts>().pending();
    wait_loaded(kToast);
    EXPECT_EQ(invoke(kToast, "'completion_toast_present', {sequence: " + std::to_string(toast) + "}")["ok"], nullptr);
    windows_mgr::show_submission_feedback(*app_, std::nullopt);
    const uint64_t prompt = *app_->state<SubmissionFeedbacks>().pending();
    wait_loaded(kPrompt);
    EXPECT_EQ(invoke(kPrompt, "'submission_feedback_present', {sequence: " + std::to_string(prompt) + "}")["ok"],
              nullptr);
    auto viewable = [](const char* label) {
        XWindowAttributes a{};
        return visible(label) && XGetWindowAttributes(dpy_, xid(label), &a) && a.map_state == IsViewable;
    };
    ASSERT_TRUE(pump_until([&] { return viewable(kToast) && viewable(kPrompt); }, 10s));
    // Whatever the window manager does on mapping has had time to happen.
    pump_for(400ms);
    EXPECT_EQ(focused(), other);

    EXPECT_EQ(invoke(kToast, "'completion_toast_dismiss', {sequence: " + std::to_string(toast) + "}")["ok"], nullptr);
    ASSERT_TRUE(pump_until([&] { return !visible(kToast) && !visible(kPrompt); }, 10s));
    XDestroyWindow(dpy_, other);
    XSync(dpy_, False);
}

}  // namespace

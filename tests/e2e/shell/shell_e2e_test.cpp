// The real application under Xvfb in a private D-Bus session: start-up with
// and without a visible window, the second launch, closing main, and a
// missing application library or tools program.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// The application's ordinary page windows (titles beginning "Quilmark", larger
// than the tray's fallback icon and the countdown; not the capture overlays,
// which bypass the window manager) and whether they are mapped.
struct Windows {
    Display* dpy = XOpenDisplay(nullptr);
    ~Windows() {
        if (dpy) XCloseDisplay(dpy);
    }
    std::vector<TopLevel> titled_windows() {
        std::vector<TopLevel> out;
        for (TopLevel& w : top_level_windows(dpy))
            if (w.title.starts_with("Quilmark") && w.attributes.width >= 300 && !w.attributes.override_redirect)
                out.push_back(std::move(w));
        return out;
    }
    std::vector<Window> titled() {
        std::vector<Window> out;
        for (const TopLevel& w : titled_windows()) out.push_back(w.id);
        return out;
    }
    int visible() {
        int count = 0;
        for (const TopLevel& w : titled_windows())
            if (w.attributes.map_state == IsViewable) ++count;
        return count;
    }
    // A close request as a window manager sends it.
    void request_close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }
};

class AppRun : public AppInPrivateFolders {
protected:
    AppRun() : AppInPrivateFolders("qm-e2e-") {}

    // The settings file as these tests write and compare it: text.
    void write_settings(const std::string& text) { write_settings_text(text); }
    int run_to_end(const fs::path& exe, std::vector<std::string> args, const fs::path& err,
                   std::chrono::milliseconds limit) {
        args.insert(args.begin(), exe.string());
        return AppInPrivateFolders::run_to_end(std::move(args), err, limit);
    }
    bool alive(pid_t p) {
        int st = 0;
        return waitpid(p, &st, WNOHANG) == 0;
    }

    Windows x_;
};

}  // namespace

TEST_F(AppRun, OnboardedStartsWithoutAWindowAndASecondLaunchShowsMain) {
    write_settings(R"({"onboarded": true})");
    pid_t first = start_app();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(x_.visible(), 0);
    EXPECT_EQ(x_.titled().size(), 1u);  // main exists, hidden

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_to_end(build_ / "quilmark", {}, root_ / "second.err", 15s), 0) << read_file(root_ / "second.err");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    EXPECT_TRUE(alive(first));
    // The load never rewrites the file.
    EXPECT_EQ(read_file(settings_file()), R"({"onboarded": true})");
}

TEST_F(AppRun, FirstRunOpensMain) {
    pid_t first = start_app();
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    EXPECT_TRUE(alive(first));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(AppRun, SettingsSwitchOpensMain) {
    write_settings(R"({"onboarded": true})");
    start_app({"--settings"});
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
}

TEST_F(AppRun, ClosingMainHidesItAndTheApplicationStays) {
    pid_t first = start_app();
    ASSERT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
    x_.request_close(x_.titled().at(0));
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 0; }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(alive(first));
    EXPECT_EQ(x_.titled().size(), 1u);
    EXPECT_EQ(run_to_end(build_ / "quilmark", {"--whatever"}, root_ / "second.err", 15s), 0);
    EXPECT_TRUE(wait_for([&] { return x_.visible() == 1; }, 10s));
}

// A copy of the executable elsewhere loads the application library from lib/
// beside itself only, and the application finds its program files there too.
TEST_F(AppRun, MissingLibraryOrToolsProgramStopsStartUp) {
    fs::path bundle = root_ / "bundle";
    fs::create_directories(bundle);
    fs::copy_file(build_ / "quilmark", bundle / "quilmark");
    write_settings(R"({"onboarded": true})");
    EXPECT_EQ(run_to_end(bundle / "quilmark", {}, root_ / "nolib.err", 60s), 127);
    const std::string nolib = read_file(root_ / "nolib.err");
    EXPECT_NE(nolib.find((bundle / "lib" / "libquilmark-app.so").string()), std::string::npos) << nolib;
    EXPECT_EQ(x_.titled().size(), 0u);

    fs::create_directories(bundle / "lib");
    fs::create_symlink(build_ / "lib" / "libquilmark-app.so", bundle / "lib" / "libquilmark-app.so");
    int status = run_to_end(bundle / "quilmark", {}, root_ / "broken.err", 60s);
    std::string err = read_file(root_ / "broken.err");
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("no se ha podido construir la aplicacion: "), std::string::npos) << err;
    EXPECT_NE(err.find("the native tools program is missing: " + (bundle / "assets" / "macos" / "QuilmarkMacTools").string()),
              std::string::npos)
        << err;
    EXPECT_EQ(x_.titled().size(), 0u);
}

// The quilmark executable started again, in a private D-Bus session: its
// command line reaches the instance that owns the application's name as
// GApplication's remote side sends it (arguments, working folder, start-up
// notification, printing, exit status) before GTK or WebKit is loaded; and
// the real application acts once on "--capture", "--cancel" and a bare start,
// whether it already runs or is still starting.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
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

constexpr const char* kIdentifier = "com.halvo.dornavel";

// Starts `args` in the folder `cwd` with `env`, its output and error output
// in files.
pid_t spawn_in(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& cwd,
               const fs::path& out, const fs::path& err) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// What a primary instance of our own saw of one command line handed to it.
struct Handed {
    pid_t sender = -1;  // the process that hands it over, to look into
    std::vector<std::string> args;
    std::string cwd, startup_id, sender_maps;
    int calls = 0;
};

int take_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* seen = static_cast<Handed*>(data);
    ++seen->calls;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    seen->args.assign(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    seen->cwd = cwd ? cwd : "";
    GVariant* platform = g_application_command_line_get_platform_data(cmdline);
    const gchar* startup_id = nullptr;
    if (g_variant_lookup(platform, "desktop-startup-id", "&s", &startup_id)) seen->startup_id = startup_id;
    g_variant_unref(platform);
    // The sender waits for this answer: what it has loaded is what it
    // loaded to hand the command line over.
    seen->sender_maps = read_file("/proc/" + std::to_string(seen->sender) + "/maps");
    g_application_command_line_print(cmdline, "to the output\n");
    g_application_command_line_printerr(cmdline, "to the error output\n");
    return 3;
}

class HandOver : public AppInPrivateFolders {
protected:
    HandOver() : AppInPrivateFolders("qm-hand-") {}
};

}  // namespace

// A running instance of our own under the application's name takes the
// command line; the launcher prints what it is asked to and ends with its
// status, having loaded neither GTK nor WebKit nor the application.
TEST_F(HandOver, CommandLineReachesTheRunningInstanceWithoutTheToolkitLoaded) {
    GApplication* primary = g_application_new(kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
    Handed seen;
    g_signal_connect(primary, "command-line", G_CALLBACK(take_command_line), &seen);
    ASSERT_TRUE(g_application_register(primary, nullptr, nullptr));
    ASSERT_FALSE(g_application_get_is_remote(primary));

    const fs::path folder = root_ / "elsewhere";
    fs::create_directories(folder);
    std::vector<std::string> env = env_;
    set_variable(env, "DESKTOP_STARTUP_ID", "launcher-test_TIME42");
    const std::vector<std::string> args = {(build_ / "quilmark").string(), "--capture", "two words", "", "--crono"};
    seen.sender = spawn_in(args, env, folder, root_ / "out", root_ / "err");
    int status = -1;
    const bool ended = wait_for(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return waitpid(seen.sender, &status, WNOHANG) == seen.sender;
        },
        30s, 2ms);
    if (!ended) kill(seen.sender, SIGKILL);
    g_object_unref(primary);
    ASSERT_TRUE(ended);

    EXPECT_EQ(exit_code(status), 3);
    EXPECT_EQ(read_file(root_ / "out"), "to the output\n");
    EXPECT_EQ(read_file(root_ / "err"), "to the error output\n");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.args, args);
    EXPECT_EQ(seen.cwd, folder.string());
    EXPECT_EQ(seen.startup_id, "launcher-test_TIME42");
    ASSERT_NE(seen.sender_maps.find("libgio-2.0"), std::string::npos) << seen.sender_maps;
    for (const char* absent : {"libgtk-3", "libwebkit2gtk", "libquilmark-app", "libX11"})
        EXPECT_EQ(seen.sender_maps.find(absent), std::string::npos) << absent;
}

namespace {

// The real application with the session bus and the screen at hand.
class AppOnTheBus : public AppInPrivateFolders {
protected:
    AppOnTheBus() : AppInPrivateFolders("qm-second-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        write_settings({{"onboarded", true}});
    }
    void TearDown() override {
        AppInPrivateFolders::TearDown();
        if (dpy_) XCloseDisplay(dpy_);
        if (bus_) g_object_unref(bus_);
    }

    bool name_owned() {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kIdentifier), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }
    bool ready() const { return crono().find("pagina-lista main") != std::string::npos; }

    // A second start with `args`: its exit status; its error output must stay empty.
    int second_launch(std::vector<std::string> args) {
        args.insert(args.begin(), (build_ / "quilmark").string());
        const int status = run_to_end(std::move(args), root_ / "second.err", 60s);
        EXPECT_EQ(read_file(root_ / "second.err"), "");
        return status;
    }

    // Whether an overlay of ours covers part of the screen.
    bool overlay_on_screen() {
        for (const TopLevel& w : top_level_windows(dpy_)) {
            const XWindowAttributes& a = w.attributes;
            if (w.title != "Quilmark" || a.map_state != IsViewable || a.width < 1900) continue;
            if (a.x < 3840 && a.x + a.width > 0 && a.y < 1080 && a.y + a.height > 0) return true;
        }
        return false;
    }
    // The settings windows on screen (the main window; titled "Quilmark ..."
    // by its page, managed, larger than the tray's fallback icon).
    int settings_shown() {
        int n = 0;
        for (const TopLevel& w : top_level_windows(dpy_))
            if (w.title.starts_with("Quilmark") && !w.attributes.override_redirect && w.attributes.width >= 300 &&
                w.attributes.map_state == IsViewable)
                ++n;
        return n;
    }

    Display* dpy_ = nullptr;
    GDBusConnection* bus_ = nullptr;
};

// A second start while the application runs (false) or while it is still
// starting (true): once it owns its name on the bus, before its main page is
// ready, when a start's command line waits for it to be built.
class SecondLaunch : public AppOnTheBus, public ::testing::WithParamInterface<bool> {
protected:
    void begin() {
        if (!GetParam()) {
            start_app();
            return;
        }
        running_.push_back(spawn({(build_ / "quilmark").string(), "--crono"}, root_ / "app.err"));
        ASSERT_TRUE(wait_for([&] { return name_owned(); }, 60s, 2ms)) << read_file(root_ / "app.err");
        ASSERT_FALSE(ready()) << "the application was up before the second start";
    }
};

std::string moment_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Starting" : "Running"; }

}  // namespace

TEST_P(SecondLaunch, CaptureOpensOneCapture) {
    begin();
    EXPECT_EQ(second_launch({"--capture"}), 0);
    ASSERT_TRUE(wait_for([&] { return overlay_on_screen(); }, 60s)) << crono() << read_file(root_ / "app.err");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(marks("mac-capture-request"), 1u) << crono();
    EXPECT_EQ(settings_shown(), 0);
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
}

// While starting there is no capture to end: the switch arrives and changes
// nothing (a start without it would show the settings). Once up, "--cancel"
// ends the capture on screen.
TEST_P(SecondLaunch, CancelEndsTheCaptureOnScreen) {
    begin();
    if (GetParam()) {
        EXPECT_EQ(second_launch({"--cancel"}), 0);
        ASSERT_TRUE(wait_for([&] { return ready(); }, 60s)) << read_file(root_ / "app.err");
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(overlay_on_screen());
        EXPECT_EQ(settings_shown(), 0);
    }
    EXPECT_EQ(second_launch({"--capture"}), 0);
    ASSERT_TRUE(wait_for([&] { return overlay_on_screen(); }, 60s)) << crono();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(second_launch({"--cancel"}), 0);
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
    EXPECT_EQ(marks("mac-capture-request"), 1u) << crono();
}

TEST_P(SecondLaunch, BareStartShowsTheSettingsOnce) {
    begin();
    EXPECT_EQ(second_launch({}), 0);
    EXPECT_TRUE(wait_for([&] { return settings_shown() == 1; }, 60s)) << read_file(root_ / "app.err");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(settings_shown(), 1);
    EXPECT_FALSE(overlay_on_screen());
    EXPECT_EQ(marks("mac-capture-request"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moment, SecondLaunch, ::testing::Values(false, true), moment_name);

// With no instance running, a start with "--capture" loads and runs the
// application, which stays up and owns its name. A first start reads only
// "--crono" and "--settings": no capture opens until a second start asks.
TEST_F(AppOnTheBus, FirstLaunchWithCaptureStartsTheApplication) {
    const pid_t first = start_app({"--capture"});
    ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-1") == 1; }, 60s)) << crono();
    std::this_thread::sleep_for(1s);
    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << read_file(root_ / "app.err");
    EXPECT_TRUE(name_owned());
    EXPECT_EQ(marks("mac-capture-request"), 0u) << crono();
    EXPECT_FALSE(overlay_on_screen());
    EXPECT_EQ(settings_shown(), 0);

    EXPECT_EQ(second_launch({"--capture"}), 0);
    ASSERT_TRUE(wait_for([&] { return overlay_on_screen(); }, 60s)) << crono();
    EXPECT_EQ(marks("mac-capture-request"), 1u) << crono();
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(); }, 20s));
}

namespace {

// An instance on its way out: it owns the application's name and takes the
// command line, then leaves the bus without answering, as an instance ending
// while a start reaches it does.
void leave_unanswered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    *static_cast<GDBusMethodInvocation**>(data) = invocation;
}

}  // namespace

// A start whose command line reaches an instance that ends before answering
// waits for the name to be free and starts the application itself.
TEST_F(AppOnTheBus, AStartMeetingAnEndingInstanceStartsTheApplication) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    GDBusConnection* ending = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(ending, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gtk.Application'><method name='CommandLine'>"
        "<arg type='o' direction='in'/><arg type='aay' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='i' direction='out'/></method></interface></node>",
        nullptr);
    GDBusMethodInvocation* taken = nullptr;
    static const GDBusInterfaceVTable vtable = {leave_unanswered, nullptr, nullptr, {}};
    ASSERT_NE(g_dbus_connection_register_object(ending, "/com/halvo/dornavel", node->interfaces[0], &vtable, &taken,
                                                nullptr, nullptr),
              0u);
    GVariant* owned = g_dbus_connection_call_sync(ending, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kIdentifier, 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    ASSERT_TRUE(name_owned());

    const pid_t start = spawn({(build_ / "quilmark").string(), "--crono"}, root_ / "app.err");
    running_.push_back(start);
    const bool reached = wait_for(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return taken != nullptr;
        },
        30s, 2ms);
    g_dbus_connection_close_sync(ending, nullptr, nullptr);
    if (taken) g_object_unref(taken);
    g_object_unref(ending);
    g_dbus_node_info_unref(node);
    ASSERT_TRUE(reached) << read_file(root_ / "app.err");

    ASSERT_TRUE(wait_for([&] { return ready(); }, 60s)) << read_file(root_ / "app.err");
    int status = 0;
    EXPECT_EQ(waitpid(start, &status, WNOHANG), 0) << read_file(root_ / "app.err");
    EXPECT_TRUE(name_owned());
    EXPECT_EQ(read_file(root_ / "app.err").find("NoReply"), std::string::npos) << read_file(root_ / "app.err");
}

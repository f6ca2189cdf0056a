// The X11 registrar against a real X server, keys typed with xdotool.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/registrar.hpp"
#include "mainloop/mainloop.hpp"

namespace hk = quilmark::hotkeys;
using namespace std::chrono_literals;

namespace {

// One delivery from the registrar: the shortcut's text and whether it was pressed or released.
// PrintTo makes GoogleTest show failing lists as "Ctrl+Shift+2 down".
struct Event {
    std::string text;
    bool pressed;
    bool operator==(const Event&) const = default;
    friend void PrintTo(const Event& e, std::ostream* os) { *os << e.text << (e.pressed ? " down" : " up"); }
};

class Registrar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // gtk_init_check fails without a display, and the whole suite then stops with that
        // message.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // This thread owns the main loop, as the application's main thread does.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    }

    void SetUp() override {
        // The handler records each delivery and checks that it runs on the main thread.
        hk::set_handler([this](const hk::Shortcut& s, bool pressed) {
            EXPECT_TRUE(quilmark::mainloop::is_main_thread());
            events.push_back({hk::to_text(s), pressed});
        });
    }

    // Shortcuts and the handler are process-wide, so each test releases its keys and the handler
    // before the next test registers again.
    void TearDown() override {
        hk::unregister_all();
        hk::set_handler({});
    }

    // Runs the shell command on a helper thread while this thread serves the
    // main loop, then keeps serving it a little longer so that late or extra
    // events are seen too.
    void type(const std::string& command) {
        // The command blocks, so it runs on a helper thread while this thread dispatches key
        // events through the main loop. status is read only after the join.
        std::atomic<bool> done{false};
        int status = -1;
        std::thread runner([&] {
            status = std::system(command.c_str());
            done = true;
        });
        spin_until([&] { return done.load(); }, 10s);
        runner.join();
        ASSERT_EQ(status, 0) << command;
        // A condition that is never true makes this a fixed 300 ms of serving the main loop.
        spin_until([] { return false; }, 300ms);
    }

    // Each round dispatches everything pending without blocking, then sleeps 5 ms. It returns when
    // the condition holds or the limit passes, without saying which, so callers check the result
    // themselves.
    static void spin_until(const std::function<bool()>& until, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!until() && std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    static hk::Shortcut parse(const char* text) {
        auto value = hk::parse(text);
        EXPECT_TRUE(value) << text;
        // A string that does not parse fails the test and gives a default Shortcut.
        return value.value_or(hk::Shortcut{});
    }

    std::vector<Event> events;
};

const std::vector<Event> kOnePress = {{"Ctrl+Shift+2", true}, {"Ctrl+Shift+2", false}};

}  // namespace

TEST_F(Registrar, OneKeyStrokeGivesOnePressAndOneRelease) {
    // CmdOrCtrl is registered as Ctrl, and "2" is kept as Digit2, so the registered list equals
    // the parse of "Ctrl+Shift+Digit2".
    ASSERT_TRUE(hk::register_shortcut(parse("CmdOrCtrl+Shift+2")));
    EXPECT_EQ(hk::registered(), std::vector<hk::Shortcut>{parse("Ctrl+Shift+Digit2")});
    type("xdotool key ctrl+shift+2");
    EXPECT_EQ(events, kOnePress);

    // Other combinations of the same key are not ours.
    events.clear();
    // Fewer or extra modifiers on the same key must not fire: ctrl+2, shift+2, a bare 2 and
    // ctrl+alt+shift+2 all stay silent.
    type("xdotool key ctrl+2 shift+2 2 ctrl+alt+shift+2");
    EXPECT_TRUE(events.empty());
}

TEST_F(Registrar, HeldKeyPressesOnceAndReleasingModifiersFirstStillReleases) {
    ASSERT_TRUE(hk::register_shortcut(parse("CmdOrCtrl+Shift+2")));
    // Held well past the server's auto-repeat delay (660 ms).
    type("xdotool keydown ctrl+shift+2 sleep 1.2 keyup ctrl keyup shift sleep 0.1 keyup 2");
    // Auto-repeat gives no extra presses, and the release still arrives though the modifiers went
    // up before the key.
    EXPECT_EQ(events, kOnePress);
}

TEST_F(Registrar, WorksWithNumLockAndCapsLockOn) {
    ASSERT_TRUE(hk::register_shortcut(parse("Ctrl+Shift+2")));
    // With Num Lock and Caps Lock on, the same combination must still be delivered exactly once.
    type("xdotool key Num_Lock key Caps_Lock");
    type("xdotool key ctrl+shift+2");
    type("xdotool key Num_Lock key Caps_Lock");  // back to the start state
    EXPECT_EQ(events, kOnePress);
}

TEST_F(Registrar, UnregisterStopsDelivery) {
    const hk::Shortcut shortcut = parse("Ctrl+Shift+2");
    ASSERT_TRUE(hk::register_shortcut(shortcut));
    ASSERT_TRUE(hk::unregister_shortcut(shortcut));
    EXPECT_TRUE(hk::registered().empty());
    type("xdotool key ctrl+shift+2");
    EXPECT_TRUE(events.empty());

    // A second unregister of the same shortcut is an error, with the shortcut's text in the
    // message.
    auto again = hk::unregister_shortcut(shortcut);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "shortcut Ctrl+Shift+2 is not registered");
}

TEST_F(Registrar, CombinationHeldByAnotherClientIsRefused) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode two = XKeysymToKeycode(other, XStringToKeysym("2"));
    // The other client holds only the plain combination (no lock keys).
    XGrabKey(other, two, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    // The registration must be refused, even though the other client holds only the variant
    // without lock keys.
    auto refused = hk::register_shortcut(parse("CmdOrCtrl+Shift+2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "shortcut Ctrl+Shift+2 is already taken by another application");
    EXPECT_TRUE(hk::registered().empty());

    // None of the lock variants stayed grabbed by us: once the other client
    // lets go, the whole combination can be had.
    XCloseDisplay(other);
    ASSERT_TRUE(hk::register_shortcut(parse("Ctrl+Shift+2")));
    type("xdotool key ctrl+shift+2");
    EXPECT_EQ(events, kOnePress);
}

TEST_F(Registrar, RegisteringTwiceIsAnErrorAndSeveralShortcutsAreTold) {
    ASSERT_TRUE(hk::register_shortcut(parse("Ctrl+Shift+2")));
    // Another spelling of the same combination counts as a duplicate and is reported by its
    // canonical text.
    auto twice = hk::register_shortcut(parse("CmdOrCtrl+Shift+Digit2"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "shortcut Ctrl+Shift+2 is already registered");

    ASSERT_TRUE(hk::register_shortcut(parse("Super+Shift+KeyS")));
    ASSERT_TRUE(hk::register_shortcut(parse("PrintScreen")));
    // Each shortcut gives one press and one release, delivered in the order the keys are typed.
    type("xdotool key super+shift+s Print");
    EXPECT_EQ(events, (std::vector<Event>{{"Shift+Super+S", true},
                                          {"Shift+Super+S", false},
                                          {"PrintScreen", true},
                                          {"PrintScreen", false}}));
}

TEST_F(Registrar, CallsFromAnotherThreadRunOnTheMainLoop) {
    std::atomic<bool> done{false};
    bool registered = false;
    std::thread worker([&] {
        // The registration is made from a worker thread. This thread keeps the main loop turning
        // so the call can be carried out there and the worker can finish.
        registered = bool(hk::register_shortcut(parse("Ctrl+Shift+2")));
        done = true;
    });
    spin_until([&] { return done.load(); }, 5s);
    worker.join();
    ASSERT_TRUE(registered);
    type("xdotool key ctrl+shift+2");
    EXPECT_EQ(events, kOnePress);
}

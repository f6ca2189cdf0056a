// Accounts with the real application against the local fake auth service,
// inside the harness's private D-Bus session with its unlocked keyring:
// sign-up with a code, restore after a restart, refresh, rejection, sign-out,
// recovery and reset; Google sign-in through a fake browser registered as
// the desktop's default URL handler; and one sign-in through the main
// window's own form.
#include <gtest/gtest.h>

#include "fakes/fake_auth.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
#include "test_support/tray_host.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::FakeAuth;

namespace {

const std::string kAttrs = std::string("service com.brevanto.quilmark.supabase account ") + FakeAuth::kRef;

// The harness's keyring, locked and unlocked through the Secret Service as
// a screen locker would: Lock on the default collection, and gnome-keyring's
// own unlock with the harness's password (no prompt).
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

bool keyring_call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
                  GVariant** out = nullptr) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!r) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
        return false;
    }
    if (out) *out = r;
    else g_variant_unref(r);
    return true;
}

void lock_keyring() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const char* paths[] = {kLogin};
    keyring_call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                 g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
    g_object_unref(bus);
}

void unlock_keyring() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* opened = nullptr;
    if (keyring_call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                     g_variant_new("(sv)", "plain", g_variant_new_string("")), &opened)) {
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", nullptr, &session);
        const char password[] = "harness";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
        keyring_call(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                     "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret));
        g_variant_unref(opened);
    }
    g_object_unref(bus);
}

class Accounts : public DrivenApp {
protected:
    Accounts() : DrivenApp("qm-auth-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTH_BASE_URL", fake_.base_url());
        set_variable(env_, "QUILMARK_AUTH_PROJECT_REF", FakeAuth::kRef);
        set_variable(env_, "QUILMARK_AUTH_PUBLISHABLE_KEY", FakeAuth::kKey);
        write_settings({{"onboarded", true}, {"language", "es"}});
        install_fake_browser();
        (void)command_output("secret-tool clear " + kAttrs + " 2>/dev/null");
        tray_.hold();
    }
    void TearDown() override {
        DrivenApp::TearDown();
        (void)command_output("secret-tool clear " + kAttrs + " 2>/dev/null");
    }

    // A browser that follows the authorize address with curl; before the
    // real callback it sends one request to another path and one with the
    // Host "localhost", and notes every status it got. With the file "off"
    // it opens nothing.
    void install_fake_browser() {
        const fs::path script = root_ / "fake-browser";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "cd '" << root_.string() << "'\n"
                                 "echo \"$1\" > opened\n"
                                 "[ -e off ] && exit 0\n"
                                 "loc=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                                 "hostport=$(echo \"$loc\" | sed -E 's#^http://([^/]+)/.*#\\1#')\n"
                                 "port=${hostport#*:}\n"
                                 "curl -s -o /dev/null -w '%{http_code}\\n' \"http://$hostport/favicon.ico\" >> statuses\n"
                                 "curl -s -o /dev/null -w '%{http_code}\\n' -H \"Host: localhost:$port\" \"$loc\" >> statuses\n"
                                 "curl -s -o /dev/null -w '%{http_code}\\n' \"$loc\" >> statuses\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root_ / "data" / "applications");
        std::ofstream(root_ / "data" / "applications" / "qm-fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root_ / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=qm-fake-browser.desktop\n"
               "x-scheme-handler/https=qm-fake-browser.desktop\n";
    }

    // Starts a command without waiting; its answer lands in window.__answers[key].
    void call_later(const std::string& key, const std::string& name, const json& args) {
        driver_.execute_async(std::string(kPageCall) + "window.__answers = window.__answers || {};call(" +
                              json(name).dump() + ", " + args.dump() + ").then(v => window.__answers[" +
                              json(key).dump() + "] = v); done(null);");
    }
    json answer_of(const std::string& key) {
        json v;
        wait_for(
            [&] {
                v = eval("(window.__answers || {})[" + json(key).dump() + "] || null");
                return v.is_object() && !v.contains("error");
            },
            30s);
        return v;
    }

    std::string stored_token() { return command_output("secret-tool lookup " + kAttrs + " 2>/dev/null"); }
    size_t stored_items() {
        std::string all = command_output("secret-tool search --all " + kAttrs + " 2>&1");
        size_t n = 0;
        for (size_t at = all.find("secret = "); at != std::string::npos; at = all.find("secret = ", at + 1)) ++n;
        return n;
    }

    std::string page_text() {
        json v = eval("document.body.innerText");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    FakeAuth fake_;
    TrayHost tray_;
};

TEST_F(Accounts, SignUpRestoreRefreshRejectAndSignOut) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_EQ(call("auth_session"), json({{"ok", nullptr}}));
    fake_.set_expires_in(61);  // every later use refreshes after a second
    ASSERT_EQ(call("auth_sign_up", {{"email", "ana@example.com"}, {"password", "long enough"}}), json({{"ok", nullptr}}));
    json user = call("auth_verify_signup", {{"email", "ana@example.com"}, {"code", fake_.last_code("ana@example.com")}});
    ASSERT_TRUE(user.contains("ok")) << user.dump();
    EXPECT_EQ(user["ok"]["address"], "ana@example.com");
    EXPECT_EQ(stored_items(), 1u);
    const std::string first = stored_token();
    EXPECT_FALSE(first.empty());

    // A new launch restores from the keyring (and the refresh rotates it).
    ASSERT_NO_FATAL_FAILURE(restart_driven());
    json restored = call("auth_session");
    ASSERT_TRUE(restored.contains("ok") && restored["ok"].is_object()) << restored.dump();
    EXPECT_EQ(restored["ok"]["id"], user["ok"]["id"]);
    EXPECT_EQ(stored_items(), 1u);
    const std::string second = stored_token();
    EXPECT_NE(second, first);
    EXPECT_GE(fake_.count("POST", "/auth/v1/token?grant_type=refresh_token"), 1u);

    // The service rejects the token: the item goes and the user is signed out.
    std::this_thread::sleep_for(1100ms);
    fake_.set_refresh_status(401);
    EXPECT_EQ(call("auth_session"), json({{"ok", nullptr}}));
    EXPECT_EQ(stored_items(), 0u);
    fake_.set_refresh_status(0);

    // Sign in with the password, then sign out: the item goes.
    fake_.set_expires_in(3600);
    json again = call("auth_sign_in", {{"email", "ana@example.com"}, {"password", "long enough"}});
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(stored_items(), 1u);
    EXPECT_EQ(call("auth_sign_out"), json({{"ok", nullptr}}));
    EXPECT_EQ(stored_items(), 0u);
    EXPECT_EQ(call("auth_session"), json({{"ok", nullptr}}));
}

TEST_F(Accounts, SignOutWithTheKeyringLockedFailsAndTheNextLaunchStaysSignedOut) {
    fake_.add_user("di@example.com", "a password");
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_TRUE(call("auth_sign_in", {{"email", "di@example.com"}, {"password", "a password"}}).contains("ok"));
    ASSERT_EQ(stored_items(), 1u);

    ASSERT_NO_FATAL_FAILURE(lock_keyring());
    // Later tests need the keyring open, however this one ends.
    struct Reopen {
        bool done = false;
        ~Reopen() {
            if (!done) unlock_keyring();
        }
    } reopen;
    // The token cannot be deleted from a locked keyring: no sign-out is claimed.
    EXPECT_EQ(call("auth_sign_out"), json({{"err", "auth_storage"}}));
    // The next launch, keyring still locked, cannot use the token either.
    ASSERT_NO_FATAL_FAILURE(restart_driven());
    json session = call("auth_session");
    EXPECT_FALSE(session.contains("ok") && session["ok"].is_object()) << session.dump();

    reopen.done = true;
    ASSERT_NO_FATAL_FAILURE(unlock_keyring());
    EXPECT_EQ(stored_items(), 1u);
    EXPECT_EQ(call("auth_sign_out"), json({{"ok", nullptr}}));
    EXPECT_EQ(stored_items(), 0u);
}

TEST_F(Accounts, RecoveryAndReset) {
    fake_.add_user("bo@example.com", "old password");
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_TRUE(call("auth_sign_in", {{"email", "bo@example.com"}, {"password", "old password"}}).contains("ok"));
    ASSERT_EQ(call("auth_send_recovery", {{"email", "bo@example.com"}}), json({{"ok", nullptr}}));
    ASSERT_EQ(call("auth_verify_recovery", {{"email", "bo@example.com"}, {"code", fake_.last_code("bo@example.com")}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(call("auth_reset_password", {{"password", "new password"}}), json({{"ok", {{"sessionsCleared", true}}}}));
    EXPECT_EQ(stored_items(), 0u);
    EXPECT_EQ(call("auth_session"), json({{"ok", nullptr}}));
    EXPECT_TRUE(call("auth_sign_in", {{"email", "bo@example.com"}, {"password", "new password"}}).contains("ok"));
}

TEST_F(Accounts, GoogleThroughTheDefaultBrowser) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const std::string id = "0123456789abcdef0123456789abcdef";
    json user = call("auth_google_sign_in", {{"attemptId", id}});
    ASSERT_TRUE(user.contains("ok")) << user.dump() << read_file(root_ / "app.err");
    EXPECT_EQ(user["ok"]["provider"], "google");
    EXPECT_EQ(stored_items(), 1u);
    // The stray requests got "400 Bad Request", the callback "200 OK".
    EXPECT_EQ(read_file(root_ / "statuses"), "400\n400\n200\n");
    EXPECT_NE(read_file(root_ / "opened").find("code_challenge_method=s256"), std::string::npos);

    // Denied at the service.
    fake_.set_google_denies(true);
    EXPECT_EQ(call("auth_google_sign_in", {{"attemptId", "1123456789abcdef0123456789abcdef"}}),
              json({{"err", "auth_oauth_denied"}}));
    fake_.set_google_denies(false);

    // A browser that never comes back: a second attempt is refused, the
    // cancel ends the first one.
    std::ofstream(root_ / "off") << "";
    const std::string waiting = "2123456789abcdef0123456789abcdef";
    call_later("first", "auth_google_sign_in", {{"attemptId", waiting}});
    ASSERT_TRUE(wait_for([&] { return fs::exists(root_ / "opened") && read_file(root_ / "opened").find("authorize") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(call("auth_google_sign_in", {{"attemptId", "3123456789abcdef0123456789abcdef"}}),
              json({{"err", "auth_oauth_busy"}}));
    EXPECT_EQ(call("auth_google_cancel", {{"attemptId", waiting}}), json({{"ok", nullptr}}));
    EXPECT_EQ(answer_of("first"), json({{"err", "auth_oauth_canceled"}}));
    EXPECT_EQ(call("auth_google_cancel", {{"attemptId", "nope"}}), json({{"err", "auth_response"}}));
}

TEST_F(Accounts, GoogleSignInBringsTheAccountForwardButNotOverARecording) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    auto main_shown = [&] { return call("plugin:window|is_visible") == json({{"ok", true}}); };
    auto shown_after_sign_in = [&](const std::string& id) {
        EXPECT_EQ(call("plugin:window|hide"), json({{"ok", nullptr}}));
        EXPECT_TRUE(wait_for([&] { return !main_shown(); }, 10s));
        json user = call("auth_google_sign_in", {{"attemptId", id}});
        EXPECT_TRUE(user.contains("ok")) << user.dump();
        // The account page is posted before the answer: it has had its turn.
        return wait_for(main_shown, 3s);
    };
    EXPECT_TRUE(shown_after_sign_in("4123456789abcdef0123456789abcdef"));

    // A recording being prepared keeps the screen as the user set it up.
    const json region{{"region", {{"x", 2200}, {"y", 300}, {"width", 400}, {"height", 300}}}};
    ASSERT_EQ(call("recording_prepare", region), json({{"ok", nullptr}}));
    EXPECT_FALSE(shown_after_sign_in("5123456789abcdef0123456789abcdef"));
    json status = call("recording_status");
    ASSERT_TRUE(status["ok"].is_object()) << status.dump();
    EXPECT_EQ(call("recording_control", {{"id", status["ok"]["id"]}, {"action", "cancel"}}), json({{"ok", nullptr}}));
}

TEST_F(Accounts, MainWindowSignsInThroughItsForm) {
    fake_.add_user("cy@example.com", "a password");
    ASSERT_NO_FATAL_FAILURE(start_driven());
    click("[data-seccion=\"account\"]");
    type("input[type=email]", "cy@example.com");
    type("input[type=password]", "a password");
    click("form button[type=submit]");
    EXPECT_TRUE(wait_for([&] { return page_text().find("cy@example.com") != std::string::npos &&
                                      page_text().find("Cerrar sesión") != std::string::npos; },
                         20s))
        << page_text();
    EXPECT_EQ(stored_items(), 1u);
}

}  // namespace

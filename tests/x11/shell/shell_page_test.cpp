// The shell in this process, with the real configuration, embedded pages,
// command registry and settings commands, driven from its pages.
#include <gtest/gtest.h>

#include "test_support/gtk_pump.hpp"
#include "test_support/process_folders.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app_config/app_config.hpp"
#include "auth/auth.hpp"
#include "startup/startup.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "quilmark_capture.h"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

using namespace quilmark;
namespace fs = std::filesystem;
using nlohmann::json;

using namespace test_support;

namespace {

// Builds one shell::App per test suite in this process and drives it through its own pages.
// SetUpTestSuite redirects the app's folders under a fresh temporary root, initializes GTK, and
// wires up the app: a setup hook that installs the state, the startup event handlers, and an
// invoke handler backed by a registry built from the app. It then builds the app and pumps GTK
// until the main page reports loaded. The tests call commands from page JavaScript with run_js and
// pump_until. Because the app, registry and settings are shared statics, a change made by one test
// is still there in the next.
class ShellPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("qm-shell-" + paths::new_uuid()));
        // Must come before the App is constructed so that every folder path the app resolves lands
        // under this test's root.
        use_folders_under(*root_);
        gtk_init(nullptr, nullptr);
        // Owning the default context lets this thread iterate it while the tests pump.
        g_main_context_acquire(g_main_context_default());

        app_ = new shell::App(app_config::generate_context());
        app_->setup = [](shell::App& a) -> Status {
            // A returning user: the main page opens on the settings view, which
            // is the view that follows dornavel://settings-shown.
            Settings s = Settings::defaults();
            // An onboarded user, so the main page opens on the settings view.
            s.onboarded = true;
            a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
            a.manage(auth::make_app_state(a));  // the account section asks for it
            return {};
        };
        app_->window_event = startup::handle_window_event;
        app_->run_event = startup::handle_run_event;
        // The registry is built before build() and kept on the heap, because the invoke handler
        // reads it for every page call for the rest of the run.
        registry_ = new commands::Registry(startup::build_registry(*app_));
        // The lambda captures nothing and reaches the app and registry through the static
        // pointers.
        app_->invoke_handler = [](shell::Invoke&& inv) { return startup::handle_invoke(*app_, *registry_, std::move(inv)); };
        app_->page_loaded = [](shell::Window& w) {
            // Only the main window's load counts; other windows' page loads are ignored.
            if (w.label() == "main") main_loaded_ = true;
        };
        ASSERT_TRUE(app_->build({"quilmark"}));
        // Setup waits here, so every test starts with the main page already loaded.
        ASSERT_TRUE(pump_until([] { return main_loaded_; }));
    }
    static WebKitWebView* main_view() { return app_->get_window("main")->web_view(); }

    // Created once in SetUpTestSuite and kept for the rest of the process; the lambdas above
    // depend on these living that long.
    static inline fs::path* root_ = nullptr;
    static inline shell::App* app_ = nullptr;
    static inline commands::Registry* registry_ = nullptr;
    static inline bool main_loaded_ = false;
};

}  // namespace

// The main window exists from the start but stays hidden, with the bundled index page loaded.
TEST_F(ShellPages, MainWindowStartsHidden) {
    shell::Window* main = app_->get_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->is_visible());
    EXPECT_EQ(main->uri(), "app://localhost/index.html");
}

// Every command the pages call, as the pages and the native side agree on them.
TEST_F(ShellPages, TheRegistryHoldsEveryCommandOfThePages) {
    // Kept in sorted order because set_difference needs both ranges sorted; names() must also come
    // back sorted for this comparison to mean anything.
    const std::vector<std::string> expected{
        "account_credits", "ai_result_bytes", "auth_cancel_flow", "auth_google_cancel", "auth_google_sign_in",
        "auth_resend_signup", "auth_reset_password", "auth_send_recovery", "auth_session", "auth_sign_in",
        "auth_sign_out", "auth_sign_up", "auth_verify_recovery", "auth_verify_signup", "cache_stats",
        "cancel_capture", "capture_all_screens", "capture_still", "check_updates", "clear_cache", "collection_begin",
        "collection_done", "collection_exit", "collection_next", "collection_ready", "collection_resume",
        "collection_status", "completion_toast_dismiss", "completion_toast_open", "completion_toast_present",
        "completion_toast_ready", "copy_ai_result", "copy_cursor_color", "copy_pinned", "crono_marca",
        "delete_ai_task", "discard_session", "export_media", "freeze_bytes", "freeze_png", "get_settings",
        "list_ai_tasks", "macos_fixture_probe", "macos_microphone_permission", "macos_screen_permission",
        "ocr_result_copy", "ocr_result_text", "open_ai_original", "open_credit_checkout", "open_folder",
        "open_macos_microphone_settings", "open_macos_screen_settings", "open_settings", "open_windows_apps",
        "overlay_bootstrap", "overlay_listo", "pick_directory", "pick_save_file", "pinned_text",
        "print_screen_state", "quit_app", "recording_control", "recording_prepare", "recording_save_as",
        "recording_start", "recording_status", "remove_snipping_tool", "resize_tray_menu", "restart_shell",
        "restart_to_update", "retry_ai_task", "reveal_in_explorer", "save_ai_result_as", "save_pinned",
        "scroll_begin", "scroll_mac_action", "scroll_mac_status", "select_style", "session_info",
        "set_ai_output_ratio", "set_capture_flow", "set_settings", "set_settings_material", "shortcut_status",
        "style_catalog", "submission_feedback_dismiss", "submission_feedback_present", "submission_feedback_ready",
        "submit_ai_task", "sync_styles", "tray_menu_action", "tray_menu_state", "update_status", "use_print_screen",
        "use_win_shift_s"};
    // The fixed count catches an entry that gets dropped from the list by accident.
    ASSERT_EQ(expected.size(), 95u);
    const std::vector<std::string> names = registry_->names();
    std::vector<std::string> missing, extra;
    // missing gets the expected names that are not registered, and extra gets the registered names
    // that are not expected.
    std::ranges::set_difference(expected, names, std::back_inserter(missing));
    std::ranges::set_difference(names, expected, std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
    // Beside them only the overlay's report that its picture is painted,
    // which lifts the curtain this desktop's overlays are shown behind, and
    // its settled selection, whose copy is made ahead of Enter.
    EXPECT_EQ(extra, (std::vector<std::string>{"overlay_pintada", "prepare_copy"}));
}

TEST_F(ShellPages, SettingsRoundTripFromThePage) {
    // Both sides are parsed and dumped again, so only the content is compared and differences in
    // key order or spacing do not matter.
    json got = run_js(main_view(), "return await window.__QUILMARK__.invoke('get_settings', {});");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"].dump(), json::parse(settings::serialize_settings(app_->state<AppState>().settings.copy())).dump());

    // The script changes three fields and sends the whole object back; aiStyle is sent as
    // 'ignored' but comes back 'minimal', so set_settings does not take that field from the page
    // as given.
    json set = run_js(main_view(), R"(
        const s = await window.__QUILMARK__.invoke('get_settings', {});
        s.theme = 'oscuro';
        s.captureDelaySeconds = 3;
        s.aiStyle = 'ignored';
        const answer = await window.__QUILMARK__.invoke('set_settings', {settings: s});
        const again = await window.__QUILMARK__.invoke('get_settings', {});
        return {answer, again};
    )");
    ASSERT_TRUE(set.contains("ok")) << set.dump();
    EXPECT_EQ(set["ok"]["answer"], set["ok"]["again"]);
    EXPECT_EQ(set["ok"]["answer"]["theme"], "oscuro");
    EXPECT_EQ(set["ok"]["answer"]["captureDelaySeconds"], 3);
    EXPECT_EQ(set["ok"]["answer"]["aiStyle"], "minimal");

    // set_settings also writes settings.json, and the file must equal the pretty form of the
    // stored settings.
    std::ifstream in(paths::config_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Settings stored = app_->state<AppState>().settings.copy();
    EXPECT_EQ(text, settings::serialize_settings_pretty(stored));
    // rfind(prefix, 0) == 0 is a starts-with test; the prefix fixes alphabetical key order, a
    // two-space indent, and aiStyle stored as "minimal".
    EXPECT_EQ(text.rfind("{\n  \"aiOutputRatio\": \"auto\",\n  \"aiStyle\": \"minimal\",\n  \"autoUpdate\": true,", 0), 0u)
        << text;
}

TEST_F(ShellPages, RefusalsAnswerTheirTexts) {
    struct Case {
        const char* script;
        const char* want_prefix;
    };
    // Command names must match exactly, so the capitalized name and the name with a trailing space
    // both fail as not found. The other cases cover a missing key, a wrong value type, a bytes
    // payload where a keyed object is expected, a command that is unavailable on this platform,
    // and a window plugin call that is not allowed.
    const Case cases[] = {
        {"return await window.__QUILMARK__.invoke('Get_settings', {});", "Command Get_settings not found"},
        {"return await window.__QUILMARK__.invoke('get_settings ', {});", "Command get_settings  not found"},
        {"return await window.__QUILMARK__.invoke('no_such_command', {});", "Command no_such_command not found"},
        {"return await window.__QUILMARK__.invoke('set_capture_flow', {});",
         "command set_capture_flow missing required key flow"},
        {"return await window.__QUILMARK__.invoke('set_capture_flow', {flow: 5});",
         "invalid args `flow` for command `set_capture_flow`: "},
        {"return await window.__QUILMARK__.invoke('set_settings', {settings: {theme: 'azul'}});",
         "invalid args `settings` for command `set_settings`: "},
        {"return await window.__QUILMARK__.invoke('open_folder', new Uint8Array([1, 2]));",
         "command open_folder expected a value for key path but the IPC call used a bytes payload"},
        {"return await window.__QUILMARK__.invoke('restart_shell', {});",
         "This feature is not available on this platform"},
        {"return await window.__QUILMARK__.invoke('plugin:window|set_position', {});",
         "window.set_position not allowed"},
    };
    for (const auto& c : cases) {
        json r = run_js(main_view(), c.script);
        ASSERT_TRUE(r.contains("err")) << c.script << " -> " << r.dump();
        // Only the prefix is compared, because the texts for invalid values end with detail from
        // the parser.
        EXPECT_EQ(r["err"].get<std::string>().rfind(c.want_prefix, 0), 0u) << r["err"];
    }
    // Nothing was stored by the refused calls.
    EXPECT_EQ(app_->state<AppState>().settings.copy().capture_flow, CaptureFlow::Toolbar);
}

TEST_F(ShellPages, PermissionsOnThisDesktop) {
    json r = run_js(main_view(), R"(
        const screen = await window.__QUILMARK__.invoke('macos_screen_permission', {});
        const mic = await window.__QUILMARK__.invoke('macos_microphone_permission', {});
        const open = await window.__QUILMARK__.invoke('open_macos_screen_settings', {});
        return {screen, mic, open};
    )");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["screen"], true);
    // The page's answer must match the native microphone status query, compared against the same
    // constant the command uses.
    EXPECT_EQ(r["ok"]["mic"], quilmark_microphone_status() == 3);
    // On this desktop the screen settings command does nothing and resolves to null.
    EXPECT_EQ(r["ok"]["open"], nullptr);
}

TEST_F(ShellPages, AssetsServeExactBytesAndAOneCharacterChangeMisses) {
    fs::path dist = QM_DIST_DIR;
    std::string ipc_name;
    for (auto& e : fs::directory_iterator(dist / "assets"))
        if (e.path().filename().string().starts_with("ipc-")) ipc_name = e.path().filename().string();
    ASSERT_FALSE(ipc_name.empty());
    std::ifstream in(dist / "assets" / ipc_name, std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string changed = ipc_name;
    // The second character after "ipc-" is replaced by 'x', or by 'y' if it already was 'x', so
    // the new name always differs in exactly one place; for example "ipc-Ab12.js" becomes
    // "ipc-Ax12.js".
    changed[5] = changed[5] == 'x' ? 'y' : 'x';
    json r = run_js(main_view(), "const a = await (await fetch('/assets/" + ipc_name +
                                     "')).text(); const b = await (await fetch('/assets/" + changed +
                                     "')).text(); return {a, b};");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["a"].get<std::string>(), want);
    EXPECT_NE(r["ok"]["b"].get<std::string>(), want);
    // A name that does not exist is answered with the index page, not an error, so the miss shows
    // up as the page's root div.
    EXPECT_NE(r["ok"]["b"].get<std::string>().find("<div id=\"root\">"), std::string::npos);
}

TEST_F(ShellPages, RequestsFromAnotherOriginAreRefused) {
    WebKitWebContext* ctx = webkit_web_view_get_context(main_view());
    // The new view shares the main view's web context and so its URI scheme handlers, but its page
    // comes from an http origin.
    GtkWidget* foreign = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    // Takes ownership of the floating reference so the explicit unref at the end is balanced.
    g_object_ref_sink(foreign);
    bool loaded = false;
    g_signal_connect(foreign, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(foreign), "<html><body>x</body></html>", "http://evil.localhost/");
    ASSERT_TRUE(pump_until([&] { return loaded; }));
    json r = run_js(WEBKIT_WEB_VIEW(foreign), R"(
        try {
          const res = await fetch('ipc://localhost/get_settings', {method: 'POST', body: '{}'});
          return {status: res.status, text: await res.text()};
        } catch (e) { return {refused: String(e)}; }
    )");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    // The request may either throw or get a non-200 answer; either is accepted as long as no
    // settings come back.
    EXPECT_FALSE(r["ok"].contains("status") && r["ok"]["status"] == 200) << r.dump();
    // aiOutputRatio is a settings key, so its absence shows that no settings data reached the
    // foreign page.
    EXPECT_EQ(r["ok"].dump().find("aiOutputRatio"), std::string::npos) << r.dump();
    gtk_widget_destroy(foreign);
    g_object_unref(foreign);
}

TEST_F(ShellPages, PagesRunUnderTheContentSecurityPolicy) {
    // Tries an injected inline script, indirect eval, and a remote http image, each of which the
    // page's policy must stop.
    json r = run_js(main_view(), R"(
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        let evalRan = false;
        try { evalRan = (0, eval)('true'); } catch (e) { evalRan = false; }
        const img = new Image();
        const remote = await new Promise(res => {
          img.onload = () => res('loaded'); img.onerror = () => res('blocked');
          img.src = 'http://127.0.0.1:9/x.png';
        });
        return {inline: window.__inlineRan === true, evalRan, remote, bridge: typeof window.__QUILMARK__.invoke};
    )");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["inline"], false);
    EXPECT_EQ(r["ok"]["evalRan"], false);
    EXPECT_EQ(r["ok"]["remote"], "blocked");
    EXPECT_EQ(r["ok"]["bridge"], "function");  // the injected bridge is not subject to the policy
}

namespace {
// The file chooser the shell showed (GTK's own dialog on this desktop).
GtkWidget* find_chooser() {
    // Scans all toplevels and keeps the last visible file chooser dialog; it returns null while
    // none is showing.
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// Starts a command from the page, answers its dialog and returns the reply.
json answer_dialog(WebKitWebView* view, const std::string& call, const std::function<void(GtkWidget*)>& act) {
    // The call is wrapped so it resolves to a JSON string of {ok: value} or {err: message}, which
    // the callback stores in text.
    std::string wrapped = "return (async () => " + call +
                          ")().then(v => JSON.stringify({ok: v}), e => JSON.stringify({err: String(e)}));";
    std::string text;
    bool done = false;
    struct Out {
        std::string* text;
        bool* done;
    } out{&text, &done};
    // The call is started asynchronously because its promise stays pending until the dialog is
    // answered, and the test must keep pumping GTK to reach the dialog.
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<Out*>(data);
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            if (v) {
                char* c = jsc_value_to_string(v);
                *o->text = c ? c : "";
                g_free(c);
                g_object_unref(v);
            }
            *o->done = true;
        },
        &out);
    GtkWidget* dialog = nullptr;
    // The predicate both checks and stores the dialog, so dialog holds the chooser as soon as one
    // appears.
    EXPECT_TRUE(pump_until([&] { return (dialog = find_chooser()) != nullptr; }));
    // Let the dialog load its folder before answering.
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    pump_until([&] { return std::chrono::steady_clock::now() > settle; });
    if (dialog) act(dialog);
    EXPECT_TRUE(pump_until([&] { return done; }));
    // Parsing without exceptions returns a discarded value if the call never completed or returned
    // no text, so a failed comparison names the problem instead of throwing.
    return json::parse(text, nullptr, false);
}
}  // namespace

TEST_F(ShellPages, FolderAndSaveDialogs) {
    WebKitWebView* v = main_view();
    json cancelled = answer_dialog(v, "window.__QUILMARK__.invoke('pick_directory', {})",
                                   [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    // Cancelling the directory dialog resolves to null, not an error.
    EXPECT_EQ(cancelled, json({{"ok", nullptr}}));

    fs::path folder = *root_ / "chosen";
    fs::create_directories(folder);
    json chosen = answer_dialog(v, "window.__QUILMARK__.invoke('pick_directory', {})", [&](GtkWidget* d) {
        // The folder is set from the test side and given time to load before Accept, so the dialog
        // answers with that folder.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str());
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        pump_until([&] { return std::chrono::steady_clock::now() > settle; });
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(chosen, json({{"ok", folder.string()}}));

    // A blank directory falls back to saveDirectory; the dialog proposes the
    // unique default name there.
    {
        // The write goes through the settings lock so it does not race with commands that read
        // settings.
        std::unique_lock lock(app_->state<AppState>().settings.lock);
        app_->state<AppState>().settings.value.save_directory = (*root_ / "saves").string();
    }
    std::string proposed;
    // A directory of only spaces counts as blank, so the dialog opens in save_directory with a
    // proposed default name.
    json saved = answer_dialog(v, "window.__QUILMARK__.invoke('pick_save_file', {extension: 'png', directory: '  '})",
                               [&](GtkWidget* d) {
                                   gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
                                   proposed = name ? name : "";
                                   g_free(name);
                                   gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                               });
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(proposed.rfind("dornavel-", 0), 0u) << proposed;
    EXPECT_TRUE(proposed.ends_with(".png")) << proposed;
    // The reply is the proposed name joined to the fallback directory, as accepted unchanged.
    EXPECT_EQ(saved["ok"], (*root_ / "saves" / proposed).string());

    json missing = run_js(v, "return await window.__QUILMARK__.invoke('pick_save_file', {directory: null});");
    // directory may be null, but a missing extension is refused with the missing-key text.
    EXPECT_EQ(missing, json({{"err", "command pick_save_file missing required key extension"}}));
}

TEST_F(ShellPages, NavigationOffTheOriginIsBlocked) {
    json r = run_js(main_view(), "location.href = 'http://example.invalid/'; return null;");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    // Fifty non-blocking iterations give the navigation time to be decided before the URI is
    // checked.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(app_->get_window("main")->uri(), "app://localhost/index.html");
}

TEST_F(ShellPages, SettingsShownReachesThePageAndClosingMainHidesIt) {
    // The page hears the event once its settings view is up (not while it loads).
    json r;
    // Waits for the settings view's main element to exist, so the event is sent only after the
    // page can hear it.
    ASSERT_TRUE(pump_until([&] {
        r = run_js(main_view(), "return document.querySelector('main') !== null;");
        return r.value("ok", json()) == true;
    })) << r.dump();
    ASSERT_TRUE(windows_mgr::show_settings(*app_, "account"));
    shell::Window* main = app_->get_window("main");
    EXPECT_TRUE(main->is_visible());
    // show_settings makes the window visible and the page records the requested section in main's
    // data-section attribute.
    ASSERT_TRUE(pump_until([&] {
        r = run_js(main_view(), "return document.querySelector('main').dataset.section;");
        return r.value("ok", json()) == "account";
    })) << r.dump();
    ASSERT_TRUE(windows_mgr::show_settings(*app_, "ai"));
    ASSERT_TRUE(pump_until([&] {
        r = run_js(main_view(), "return document.querySelector('main').dataset.section;");
        return r.value("ok", json()) == "ai";
    })) << r.dump();

    // Closing hides the window without destroying it: the same Window is still registered under
    // "main".
    main->close();
    ASSERT_TRUE(pump_until([&] { return !main->is_visible(); }));
    EXPECT_EQ(app_->get_window("main"), main);
    // The page and its state survive for the next showing.
    ASSERT_TRUE(windows_mgr::show_settings(*app_, "account"));
    EXPECT_TRUE(main->is_visible());
    ASSERT_TRUE(pump_until([&] {
        r = run_js(main_view(), "return document.querySelector('main').dataset.section;");
        return r.value("ok", json()) == "account";
    })) << r.dump();
}

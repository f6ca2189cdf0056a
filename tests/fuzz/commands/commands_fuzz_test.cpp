// Every registered IPC command, called through the registry exactly as the
// shell's invoke handler calls it, with generated arguments: the command's
// own keys each missing, each replaced by values of every JSON type and by
// hostile ones (huge, empty, NUL and invalid UTF-8 strings, NaN, ±Infinity,
// negative numbers, integers beyond 2^53, deeply nested values), a bytes
// payload where JSON is expected, and each object-valued argument's own
// fields treated the same way one level down.
//
// The application is the real one (its setup hook, state, windows and tools
// program) in private folders on the test desktop; file dialogs are answered
// "cancel" as a user would, links and folders open in a recording stand-in
// for the desktop's default application, and the hosted services point at a
// closed port on 127.0.0.1. Each call must answer exactly once within its
// limit, a JSON answer must be JSON, and settings.json must stay readable.
#include <gtest/gtest.h>

#include "test_support/gtk_pump.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "commands/registry.hpp"
#include "startup/startup.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

using namespace quilmark;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Set once in SetUpTestSuite and never freed; invoke, the fixture and the test all read them, so
// SetUpTestSuite must finish before any call.
fs::path* g_root = nullptr;
shell::App* g_app = nullptr;
commands::Registry* g_registry = nullptr;

// Creates missing parent folders, then writes the text in binary mode, replacing any earlier file.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The desktop's default application for folders, links and files: records
// what it was asked to open and returns.
void install_opener(const fs::path& root) {
    // The script appends its whole argument list as one line to opened.log, so every open request
    // leaves a record and returns at once.
    const fs::path log = root / "opened.log";
    const fs::path script = root / "bin" / "qm-fake-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Placed under data/applications so that, with XDG_DATA_HOME pointed at root/data in
    // SetUpTestSuite, the desktop finds this entry; its MimeType list must match the types made
    // default below.
    write_file(root / "data" / "applications" / "qm-fake-open.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake opener\nExec=" + script.string() +
                   " %u\nMimeType=inode/directory;x-scheme-handler/http;x-scheme-handler/https;"
                   "x-scheme-handler/mailto;image/png;image/jpeg;image/gif;image/webp;video/mp4;text/plain;"
                   "application/octet-stream;\n");
    // Each type listed here is mapped to the fake entry in mimeapps.list under the private config
    // folder; a type left out would fall back to whatever else the desktop finds.
    std::string defaults = "[Default Applications]\n";
    for (const char* type : {"inode/directory", "x-scheme-handler/http", "x-scheme-handler/https",
                             "x-scheme-handler/mailto", "image/png", "image/jpeg", "image/gif", "image/webp",
                             "video/mp4", "text/plain", "application/octet-stream"})
        defaults += std::string(type) + "=qm-fake-open.desktop\n";
    write_file(root / "config" / "mimeapps.list", defaults);
}

// A small PNG made by the tools program's own decoder's peer: GdkPixbuf.
void write_png(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // A 48 by 32 RGB picture with an alpha channel and 8 bits per sample, filled with one opaque
    // colour given as RGBA.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 32);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

// Answers every file chooser the application shows with "cancel".
void cancel_dialogs() {
    // Visible file choosers are gathered first and answered only after the toplevel list is freed,
    // so a response that closes or opens windows does not act during the walk.
    GList* tops = gtk_window_list_toplevels();
    std::vector<GtkWidget*> dialogs;
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            dialogs.push_back(GTK_WIDGET(l->data));
    g_list_free(tops);
    for (GtkWidget* d : dialogs) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
}

// Shared between the reply callback, which may run on another thread, and the pump loop; count
// counts every reply callback, and the fields are read only under the lock.
struct Answer {
    std::mutex lock;
    int count = 0;
    bool ok = false;
    commands::Reply reply;
    std::string error;
};

// A plain copy of an Answer, taken under its lock, that the caller can keep.
struct Outcome {
    bool answered = false;
    bool ok = false;
    commands::Reply reply;
    std::string error;
};

// One call as the shell's invoke handler makes it (see startup::handle_invoke).
Outcome invoke(const std::string& name, std::optional<json> payload, std::chrono::milliseconds limit) {
    // Shared ownership keeps the answer alive if the callback arrives after this function has
    // returned at its limit.
    auto answer = std::make_shared<Answer>();
    commands::Call call;
    call.name = name;
    call.window_label = "main";
    // No payload stands for a bytes payload: the flag is set and the JSON body is null.
    call.bytes_payload = !payload.has_value();
    call.payload = payload ? std::move(*payload) : json(nullptr);
    call.app = g_app;
    // Commands get a null state pointer if the application holds no AppState.
    call.state = g_app->has_state<AppState>() ? &g_app->state<AppState>() : nullptr;
    // Hands the registry the call, a reply callback and a spawner that runs background tasks on
    // the application's runtime; a false return means the registry did not take the name at all.
    const bool handled = g_registry->dispatch(
        std::move(call),
        [answer](Result<commands::Reply> r) {
            std::lock_guard l(answer->lock);
            ++answer->count;
            answer->ok = bool(r);
            if (r) answer->reply = std::move(*r);
            else answer->error = r.error().display();
        },
        [](std::function<void()> task) { g_app->runtime().spawn(std::move(task)); });
    EXPECT_TRUE(handled) << name;
    Outcome out;
    // Runs the GTK main loop until an answer arrives or the limit passes; every round cancels any
    // visible file chooser, so a command waiting on a dialog is answered "cancel".
    test_support::pump_until(
        [&] {
            cancel_dialogs();
            std::lock_guard l(answer->lock);
            return answer->count > 0;
        },
        limit);
    // Read under the lock, since a late callback may still be writing.
    std::lock_guard l(answer->lock);
    out.answered = answer->count > 0;
    out.ok = answer->ok;
    out.reply = answer->reply;
    out.error = answer->error;
    return out;
}

// The valid arguments of each command that takes any.
json samples(const fs::path& pin) {
    // One region shared by every command that takes one.
    json region = {{"x", 40}, {"y", 30}, {"width", 200}, {"height", 120}};
    // Round-trips the default settings through the application's own serializer, so the valid
    // set_settings call carries exactly the shape it reads.
    json settings_value = json::parse(settings::serialize_settings(Settings::defaults()));
    json request = {{"sessionId", "no-such-session"}, {"format", "png"}, {"width", 64},     {"height", 48},
                    {"quality", 90},                  {"margin", 0},     {"background", nullptr},
                    {"shadow", false},                {"annotations", json::array({{{"kind", "rect"}, {"x1", 0.1},
                                                                                     {"y1", 0.1}, {"x2", 0.5},
                                                                                     {"y2", 0.5}, {"color", "#ff0000"}}})},
                    {"crop", nullptr},                {"file", nullptr}, {"destination", nullptr},
                    {"copyToClipboard", false}};
    // Keys are command names; a registered command missing here runs with an empty object as its
    // sample (see the test loop).
    return {
        {"recording_prepare", {{"region", region}}},
        {"recording_start", {{"id", "no-such-recording"}, {"systemAudio", false}, {"microphone", false}}},
        {"recording_save_as", {{"id", "no-such-recording"}}},
        {"recording_control", {{"id", "no-such-recording"}, {"action", "stop"}}},
        {"scroll_begin", {{"region", region}}},
        {"scroll_mac_status", {{"revision", 0}, {"image", false}}},
        {"scroll_mac_action", {{"id", "no-such-scroll"}, {"action", "cancel"}}},
        {"auth_sign_in", {{"email", "fuzz@example.com"}, {"password", "pw"}}},
        {"auth_sign_up", {{"email", "fuzz@example.com"}, {"password", "pw"}}},
        {"auth_resend_signup", {{"email", "fuzz@example.com"}}},
        {"auth_verify_signup", {{"email", "fuzz@example.com"}, {"code", "123456"}}},
        {"auth_send_recovery", {{"email", "fuzz@example.com"}}},
        {"auth_verify_recovery", {{"email", "fuzz@example.com"}, {"code", "123456"}}},
        {"auth_reset_password", {{"password", "pw"}}},
        {"auth_google_sign_in", {{"attemptId", "attempt-1"}}},
        {"auth_google_cancel", {{"attemptId", "attempt-1"}}},
        {"pinned_text", {{"path", pin.string()}}},
        {"save_pinned", {{"path", pin.string()}}},
        {"copy_pinned", {{"path", pin.string()}}},
        {"set_settings", {{"settings", settings_value}, {"retryShortcuts", false}}},
        {"set_capture_flow", {{"flow", "toolbar"}}},
        {"set_ai_output_ratio", {{"ratio", "16:9"}}},
        {"set_settings_material", {{"enabled", true}, {"dark", false}}},
        {"capture_still", {{"region", region}, {"action", "copy"}}},
        {"prepare_copy", {{"region", region}, {"generation", 0}}},
        {"capture_all_screens", {{"action", "copy"}}},
        {"freeze_png", {{"monitorId", 0}}},
        {"freeze_bytes", {{"monitorId", 0}}},
        {"overlay_bootstrap", {{"monitorId", 0}}},
        {"overlay_listo", {{"monitorId", 0}, {"generation", 0}}},
        {"overlay_pintada", {{"monitorId", 0}, {"generation", 0}}},
        {"select_style", {{"id", "minimal"}}},
        {"open_credit_checkout", {{"quantity", 100}}},
        {"ocr_result_copy", {{"text", "hola"}}},
        {"use_print_screen", {{"enabled", false}}},
        {"use_win_shift_s", {{"enabled", false}}},
        {"copy_cursor_color", {{"format", "hex"}}},
        {"crono_marca", {{"etapa", "fuzz"}}},
        {"macos_fixture_probe", {{"value", {{"a", 1}}}}},
        {"tray_menu_action", {{"action", "nothing-like-this"}}},
        {"resize_tray_menu", {{"height", 240.5}}},
        {"open_folder", {{"path", pin.parent_path().string()}}},
        {"reveal_in_explorer", {{"path", pin.string()}}},
        {"pick_save_file", {{"extension", "png"}, {"directory", ""}}},
        {"session_info", {{"sessionId", "no-such-session"}}},
        {"discard_session", {{"sessionId", "no-such-session"}}},
        {"export_media", {{"request", request}}},
        {"collection_next", {{"region", region}, {"annotations", json::array()}}},
    };
}

// Builds the text and parses it, so the value's depth is real; depth 2 with objects gives
// {"k":{"k":1}}, and with arrays [[1]].
json nested(size_t depth, bool arrays) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += arrays ? "[" : "{\"k\":";
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += arrays ? "]" : "}";
    return json::parse(text);
}

// Values of every JSON type and the hostile ones.
std::vector<json> hostile_values() {
    // Case names refer to these by index ("value #i"), so reordering the list changes what a
    // reported failure points at.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<json> v = {
        nullptr,
        true,
        false,
        0,
        -1,
        -0.0,
        0.5,
        -2147483649LL,
        4294967296LL,
        json::parse("9007199254740993"),       // 2^53 + 1
        json::parse("18446744073709551615"),   // 2^64 - 1
        json::parse("-9223372036854775808"),
        inf,
        -inf,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(),
        "",
        " ",
        std::string("a\0b", 3),
        std::string("\xff\xfe\xc3\x28", 4),  // invalid UTF-8
        std::string("\xed\xa0\x80", 3),      // an encoded surrogate
        "../../../../../../etc/passwd",
        "/",
        "%2e%2e%2f%2e%2e%2f",
        "\u202e\u0000x",
        std::string(4 << 20, 'a'),
        json::array(),
        json::object(),
        json::array({1, "2", nullptr}),
        json::object({{"x", 1}}),
        nested(2000, true),
        nested(2000, false),
    };
    return v;
}

struct Case {
    std::string what;
    std::optional<json> payload;  // absent: a bytes payload
};

// With N hostile values, a sample with K keys gives 4 + K·(N+1) cases plus (N+1) per field of each
// object-valued key; recording_prepare, with one region of four fields and the 32 values here,
// gives 4 + 33 + 4·33 = 169.
std::vector<Case> cases_for(const json& sample) {
    const std::vector<json> values = hostile_values();
    std::vector<Case> out;
    out.push_back({"valid", sample});
    out.push_back({"empty", json::object()});
    out.push_back({"bytes payload", std::nullopt});
    // A key that is a single NUL and a 64 KiB key, neither of which any command names.
    out.push_back({"unknown key", json{{"\u0000", 1}, {std::string(1 << 16, 'k'), nullptr}}});
    for (const auto& [key, good] : sample.items()) {
        json missing = sample;
        missing.erase(key);
        out.push_back({"missing " + key, missing});
        for (size_t i = 0; i < values.size(); ++i) {
            json changed = sample;
            changed[key] = values[i];
            out.push_back({key + " = value #" + std::to_string(i), changed});
        }
        // Only object-valued arguments are varied one level down; arrays such as annotations are
        // replaced whole and never walked.
        if (!good.is_object()) continue;
        // The argument's own fields, one level down.
        for (const auto& [field, unused] : good.items()) {
            json without = sample;
            without[key].erase(field);
            out.push_back({key + "." + field + " missing", without});
            for (size_t i = 0; i < values.size(); ++i) {
                json changed = sample;
                changed[key][field] = values[i];
                out.push_back({key + "." + field + " = value #" + std::to_string(i), changed});
            }
        }
    }
    return out;
}

// The commands whose valid call waits for something slow: the tools program.
std::chrono::milliseconds limit_of(const std::string& name) {
    // Sixty seconds for the commands that wait on the tools program or on capture, twenty for all
    // others.
    if (name == "pinned_text" || name == "export_media" || name == "capture_still" ||
        name == "capture_all_screens" || name.starts_with("recording_") || name.starts_with("scroll_"))
        return 60s;
    return 20s;
}

class CommandFuzz : public ::testing::Test {
protected:
    // The environment is set before GTK starts and before the application is built, so the
    // application reads the private folders and service addresses from its first step.
    static void SetUpTestSuite() {
        g_root = new fs::path(fs::temp_directory_path() / ("qm-fuzz-commands-" + paths::new_uuid()));
        for (const char* d : {"config", "data", "tmp", "home/Pictures"}) fs::create_directories(*g_root / d);
        // The temporary folder is made owner-only, replacing whatever mode it was created with.
        fs::permissions(*g_root / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (*g_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*g_root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (*g_root / "data").c_str(), 1);
        setenv("TMPDIR", (*g_root / "tmp").c_str(), 1);
        // The hosted services: a closed port on this machine.
        setenv("QUILMARK_AUTH_BASE_URL", "http://127.0.0.1:9", 1);
        setenv("QUILMARK_AUTH_PROJECT_REF", "fuzz", 1);
        setenv("QUILMARK_AUTH_PUBLISHABLE_KEY", "fuzz", 1);
        setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);
        setenv("QUILMARK_TELEMETRY_URL", "http://127.0.0.1:9", 1);
        // Telemetry is turned off as well as pointed at the closed port.
        setenv("QUILMARK_TELEMETRY_ENABLED", "0", 1);
        install_opener(*g_root);
        // Fails without a display, and the ASSERT then ends setup for the whole suite.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // This thread takes the default main context so the pump helpers can iterate it.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

        g_app = new shell::App(app_config::generate_context());
        // The same setup and window-event hooks the real application installs.
        g_app->setup = startup::setup_app;
        g_app->window_event = startup::handle_window_event;
        // The application never ends during the run: quit_app is one more call.
        g_app->run_event = [](shell::App&, shell::ExitRequest& r) { r.prevent_exit(); };
        // Built from the same builder the shell uses, so names() lists every real command.
        g_registry = new commands::Registry(startup::build_registry(*g_app));
        auto built = g_app->build({"quilmark"});
        ASSERT_TRUE(built) << built.error().display();
        // Lets setup and the first windows settle before any command runs.
        test_support::pump_for(2s);
    }

    static void TearDownTestSuite() {
        test_support::pump_for(1s);
        // The application and its runtime are process-wide; the process ends
        // with them as the real one does.
        if (g_root) fs::remove_all(*g_root);
    }

    // settings.json is looked for in the application's config folder.
    static fs::path settings_file() { return paths::config_dir() / "settings.json"; }

    static void expect_settings_valid(const std::string& after) {
        std::error_code ec;
        // A missing settings file counts as readable; only a file that exists is parsed.
        if (!fs::exists(settings_file(), ec)) return;
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto read = settings::read_settings(text.str());
        EXPECT_TRUE(read) << "settings.json unreadable after " << after << ": "
                          << (read ? "" : read.error().display());
    }
};

TEST_F(CommandFuzz, EveryCommandAnswersEveryGeneratedCall) {
    // The pinned picture goes under the application's own data folder, in pins/, where the pin
    // commands look.
    const fs::path pin = g_app->state<AppState>().data_dir / "pins" / "pin-fuzz.png";
    write_png(pin);
    const json all = samples(pin);
    const std::vector<std::string> names = g_registry->names();
    // Guards against a registry that was built empty or only in part.
    ASSERT_GT(names.size(), 40u);

    size_t calls = 0, values = 0, errors = 0;
    std::map<std::string, size_t> per_command;
    for (const std::string& name : names) {
        // quit_app last: every other command still runs in a live application.
        if (name == "quit_app") continue;
        // A command without a sample gets the four fixed cases and nothing per key.
        const json sample = all.contains(name) ? all[name] : json::object();
        for (const Case& c : cases_for(sample)) {
            // The pinned file may have been consumed by an earlier call.
            if (!fs::exists(pin)) write_png(pin);
            Outcome out = invoke(name, c.payload, limit_of(name));
            ++calls;
            ++per_command[name];
            // An unanswered call ends the whole test here, since later calls could be queued
            // behind it.
            ASSERT_TRUE(out.answered) << name << " (" << c.what << ") did not answer in time";
            // An error answer is an accepted outcome; it is counted and the next case runs.
            if (!out.ok) {
                ++errors;
                continue;
            }
            ++values;
            // Only JSON replies are parsed; with no callback and exceptions off, bad text parses
            // to a discarded value instead of throwing.
            if (out.reply.kind == commands::Reply::Kind::Json) {
                EXPECT_FALSE(json::parse(out.reply.body, nullptr, false).is_discarded())
                    << name << " (" << c.what << ") answered text that is not JSON: " << out.reply.body.substr(0, 200);
            }
            // Settings are checked only after a set_ or use_ command that answered with a value,
            // since an error skips to the next case above.
            if (name.starts_with("set_") || name.starts_with("use_")) expect_settings_valid(name + " (" + c.what + ")");
        }
        // Between commands, leftover dialogs are cancelled and pending main-loop work is given a
        // short time to run.
        cancel_dialogs();
        test_support::pump_for(50ms);
    }
    // quit_app runs once, with an empty object and a five second limit; run_event prevents the
    // exit, so the settings file can still be checked after it.
    Outcome quit = invoke("quit_app", json::object(), 5s);
    EXPECT_TRUE(quit.answered);
    ++calls;
    expect_settings_valid("the whole run");
    // Commands counts every registered name, quit_app included; errors counts answers that carried
    // an error text.
    std::printf("commands fuzz: %zu calls over %zu commands (%zu values, %zu error texts)\n", calls, names.size(),
                values, errors);
}

}  // namespace

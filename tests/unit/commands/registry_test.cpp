/*
 * Tests the command registry through probe bodies that read one argument and count their runs.
 * Each dispatch takes a call, an answer callback and one or two task runners, and a body runs
 * inline, on the async runner or on the blocking runner according to its kind. Typed argument
 * reading is checked at missing keys, wrong types and range edges, where the error text names the
 * command and key and the body does not run. Bytes payloads, optional arguments, the window label,
 * bodies that throw, the name list and JSON arguments re-read from the text as sent are covered
 * too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "encode/anotacion.hpp"
#include "app_state/state.hpp"

using namespace quilmark;
using namespace quilmark::commands;
using nlohmann::json;

namespace {

// What one dispatch produced: whether the name was found, the answer's body or error text, and how
// many probe bodies ran during it.
struct Outcome {
    bool handled = false;
    std::optional<std::string> ok;
    std::optional<std::string> error;
    int body_runs = 0;
};

// A registry of probe commands whose bodies record the arguments they read.
struct Fixture {
    Registry reg;
    int runs = 0;
    std::vector<std::function<void()>> spawned;

    // Registers a body that reads one required argument of type T and counts a run only after the
    // read succeeds, so body_runs shows whether the argument check stopped it.
    template <class T>
    void probe(const std::string& name, const std::string& key, Kind kind = Kind::Async) {
        reg.add(name, kind, [this, key](const Call& c) -> Result<Reply> {
            auto v = c.arg<T>(key);
            if (!v) return v.take_error();
            ++runs;
            return Reply::json("\"ran\"");
        });
    }
    template <class T>
    void probe_opt(const std::string& name, const std::string& key) {
        reg.add(name, Kind::Async, [this, key](const Call& c) -> Result<Reply> {
            auto v = c.opt_arg<T>(key);
            if (!v) return v.take_error();
            ++runs;
            return Reply::json(v->has_value() ? "\"present\"" : "\"absent\"");
        });
    }

    // Dispatches with a spawner that only queues tasks, then runs each queued task before
    // returning, so async bodies have answered by the time the outcome is read; runs before and
    // after give the body count.
    Outcome call(const std::string& name, json payload, bool bytes = false) {
        Outcome out;
        Call c;
        c.name = name;
        c.payload = std::move(payload);
        c.bytes_payload = bytes;
        int before = runs;
        out.handled = reg.dispatch(
            std::move(c),
            [&out](Result<Reply> r) {
                if (r) out.ok = r->body;
                else out.error = r.error().display();
            },
            [this](std::function<void()> f) { spawned.push_back(std::move(f)); });
        for (auto& f : spawned) f();
        spawned.clear();
        out.body_runs = runs - before;
        return out;
    }
};

}  // namespace

// Lookup is exact: a different case, a trailing space, an empty name, a prefix and a longer name
// all miss. A miss returns false and the answer callback is never called.
TEST(Registry, RefusesNamesNotRegisteredExactly) {
    Fixture f;
    f.probe<bool>("get_settings", "x");
    for (std::string name : {"Get_settings", "get_settings ", "", "get_setting", "get_settingss"}) {
        auto o = f.call(name, json::object());
        EXPECT_FALSE(o.handled) << name;
        EXPECT_FALSE(o.ok || o.error) << name;
    }
    EXPECT_EQ(f.runs, 0);
}

// Each argument type is read at its edges. A wrong value is matched by prefix only, since the text
// after the colon is the reader's own detail; a missing key has a different form that names no
// backticks.
TEST(Registry, ArgumentErrorsNameCommandAndKeyBeforeTheBody) {
    Fixture f;
    f.probe<std::string>("pick_save_file", "extension");
    f.probe<double>("resize_tray_menu", "height");
    f.probe<uint32_t>("open_credit_checkout", "quantity");
    f.probe<uint64_t>("completion_toast_open", "sequence");
    f.probe<int32_t>("copy_ai_result", "layer");
    f.probe<CaptureFlow>("set_capture_flow", "flow");
    f.probe<Rect>("scroll_begin", "region");
    f.probe<bool>("set_settings_material", "enabled");
    f.probe<Settings>("set_settings", "settings");

    struct Case {
        const char* cmd;
        json payload;
        bool ok;
        const char* error_prefix;
    };
    // Examples: uint32_t takes 0 and 4294967295 but refuses -1, 4294967296 and 3.0, a float even
    // when whole; int32_t takes -2147483648 but not 2147483648; null is not a number, strings are
    // not coerced, enum text is case-sensitive, a Rect may have a negative x but not a negative
    // width or a missing height, and an empty Settings object is accepted.
    const std::vector<Case> cases = {
        {"pick_save_file", json::object(), false, "command pick_save_file missing required key extension"},
        {"pick_save_file", {{"extension", "png"}}, true, nullptr},
        {"resize_tray_menu", {{"height", "300"}}, false, "invalid args `height` for command `resize_tray_menu`: "},
        {"resize_tray_menu", {{"height", 300.5}}, true, nullptr},
        {"open_credit_checkout", {{"quantity", -1}}, false, "invalid args `quantity` for command `open_credit_checkout`: "},
        {"open_credit_checkout", {{"quantity", 4294967296LL}}, false, "invalid args `quantity`"},
        {"open_credit_checkout", {{"quantity", 0}}, true, nullptr},
        {"open_credit_checkout", {{"quantity", 4294967295LL}}, true, nullptr},
        {"open_credit_checkout", {{"quantity", 3.0}}, false, "invalid args `quantity`"},
        {"open_credit_checkout", {{"quantity", nullptr}}, false, "invalid args `quantity`"},
        {"completion_toast_open", {{"sequence", 18446744073709551615ULL}}, true, nullptr},
        {"completion_toast_open", {{"sequence", -5}}, false, "invalid args `sequence`"},
        {"copy_ai_result", {{"layer", -2147483648LL}}, true, nullptr},
        {"copy_ai_result", {{"layer", 2147483648LL}}, false, "invalid args `layer`"},
        {"set_capture_flow", {{"flow", "instant"}}, true, nullptr},
        {"set_capture_flow", {{"flow", "Instant"}}, false, "invalid args `flow` for command `set_capture_flow`: "},
        {"scroll_begin", {{"region", {{"x", -5}, {"y", 2}, {"width", 3}, {"height", 4}}}}, true, nullptr},
        {"scroll_begin", {{"region", {{"x", -5}, {"y", 2}, {"width", -3}, {"height", 4}}}}, false, "invalid args `region`"},
        {"scroll_begin", {{"region", {{"x", 0}, {"y", 2}, {"width", 3}}}}, false, "invalid args `region`"},
        {"set_settings_material", {{"enabled", 1}}, false, "invalid args `enabled`"},
        {"set_settings", {{"settings", {{"theme", "azul"}}}}, false, "invalid args `settings` for command `set_settings`: "},
        {"set_settings", {{"settings", {{"captureDelaySeconds", -1}}}}, false, "invalid args `settings`"},
        {"set_settings", {{"settings", json::object()}}, true, nullptr},
    };
    for (const auto& c : cases) {
        auto o = f.call(c.cmd, c.payload);
        ASSERT_TRUE(o.handled) << c.cmd;
        if (c.ok) {
            EXPECT_TRUE(o.ok.has_value()) << c.cmd << " " << c.payload.dump() << " -> " << o.error.value_or("");
            EXPECT_EQ(o.body_runs, 1) << c.cmd;
        } else {
            ASSERT_TRUE(o.error.has_value()) << c.cmd << " " << c.payload.dump();
            // rfind from position 0 only checks whether the error text starts with the prefix.
            EXPECT_EQ(o.error->rfind(c.error_prefix, 0), 0u) << *o.error;
            EXPECT_EQ(o.body_runs, 0) << c.cmd;
        }
    }
}

TEST(Registry, BytesPayloadAndOptionalArguments) {
    Fixture f;
    f.probe<std::string>("open_folder", "path");
    f.probe_opt<std::string>("pick_save_file", "directory");
    // A call marked as a bytes payload has no named keys, so reading a required key fails with its
    // own message rather than a missing-key one.
    auto o = f.call("open_folder", nullptr, true);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, "command open_folder expected a value for key path but the IPC call used a bytes payload");
    // A null value for an optional key reads as absent, the same as leaving the key out, while a
    // value of the wrong type is still an error.
    EXPECT_EQ(*f.call("pick_save_file", {{"directory", nullptr}}).ok, "\"absent\"");
    EXPECT_EQ(*f.call("pick_save_file", json::object()).ok, "\"absent\"");
    EXPECT_EQ(*f.call("pick_save_file", {{"directory", "/x"}}).ok, "\"present\"");
    EXPECT_TRUE(f.call("pick_save_file", {{"directory", 5}}).error);
}

// dispatch takes the answer callback, a spawner for async bodies and, optionally, one for blocking
// bodies.
TEST(Registry, SyncBodiesRunInlineAsyncAndBlockingOnesThroughTheirPools) {
    Registry reg;
    std::vector<std::function<void()>> spawned;
    std::vector<std::string> answers;
    reg.add("sync_one", Kind::Sync, [](const Call&) -> Result<Reply> { return Reply::json("1"); });
    reg.add("async_one", Kind::Async, [](const Call&) -> Result<Reply> { return AppError::unsupported(); });
    auto answer = [&](Result<Reply> r) { answers.push_back(r ? r->body : r.error().display()); };
    auto spawn = [&](std::function<void()> fn) { spawned.push_back(std::move(fn)); };
    Call a;
    a.name = "sync_one";
    // The sync body answers inside dispatch and the spawner is not used.
    EXPECT_TRUE(reg.dispatch(a, answer, spawn));
    EXPECT_EQ(answers, std::vector<std::string>{"1"});
    Call b;
    b.name = "async_one";
    EXPECT_TRUE(reg.dispatch(b, answer, spawn));
    // The async body has only been queued; nothing is answered until the queued task runs.
    EXPECT_EQ(answers.size(), 1u);
    ASSERT_EQ(spawned.size(), 1u);
    spawned[0]();
    // An error result is answered through the same callback as a success, as its display text.
    EXPECT_EQ(answers.back(), "This feature is not available on this platform");

    // Blocking bodies go to the blocking pool, never to the async workers.
    std::vector<std::function<void()>> blocking;
    auto spawn_blocking = [&](std::function<void()> fn) { blocking.push_back(std::move(fn)); };
    reg.add("blocking_one", Kind::Blocking, [](const Call&) -> Result<Reply> { return Reply::json("2"); });
    Call c;
    c.name = "blocking_one";
    // With a blocking spawner given, the blocking body is queued there and the async queue stays
    // at one task.
    EXPECT_TRUE(reg.dispatch(c, answer, spawn, spawn_blocking));
    EXPECT_EQ(spawned.size(), 1u);
    ASSERT_EQ(blocking.size(), 1u);
    blocking[0]();
    EXPECT_EQ(answers.back(), "2");
    // An async body still goes to the async spawner when a blocking one is also passed.
    EXPECT_TRUE(reg.dispatch(b, answer, spawn, spawn_blocking));
    EXPECT_EQ(spawned.size(), 2u);
    EXPECT_EQ(blocking.size(), 1u);
}

// A missing window label is an error only when window() is read; with a label set it returns that
// label.
TEST(Registry, WindowIsRequiredWhereTheBodyAsksForIt) {
    Call c;
    c.name = "x";
    EXPECT_EQ(c.window().error().display(), "current webview is not a WebviewWindow");
    c.window_label = "main";
    EXPECT_EQ(*c.window(), "main");
}

// Found by the commands' fuzz test: a string that is not UTF-8 made the
// argument error's description throw, and the throw ended the process.
TEST(Registry, BodiesThatThrowAnswerTheTextAndBadUtf8IsDescribed) {
    Registry reg;
    // The exception's message becomes the error answer instead of escaping dispatch.
    reg.add("boom", Kind::Sync, [](const Call&) -> Result<Reply> { throw std::runtime_error("went wrong"); });
    reg.add("flag", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto v = c.arg<bool>("on");
        if (!v) return v.take_error();
        return Reply::null();
    });
    reg.add("names", Kind::Sync, [](const Call&) -> Result<Reply> { return Reply::null(); });
    // Runs each task inline so the answer is in place when run returns; "unanswered" would show
    // that no answer came.
    auto run = [&](const std::string& name, json payload) {
        Call c;
        c.name = name;
        c.payload = std::move(payload);
        std::string out = "unanswered";
        reg.dispatch(std::move(c), [&](Result<Reply> r) { out = r ? "ok:" + r->body : "err:" + r.error().display(); },
                     [](std::function<void()> task) { task(); });
        return out;
    };
    EXPECT_EQ(run("boom", json::object()), "err:went wrong");
    // The 0xFF byte is described as the replacement character (bytes EF BF BD), so the error text
    // itself is valid UTF-8.
    EXPECT_EQ(run("flag", json{{"on", std::string("a\xff", 2)}}),
              "err:invalid args `on` for command `flag`: invalid type: string \"a\xEF\xBF\xBD\", expected a boolean");
    // names() lists all three registered commands.
    EXPECT_EQ(reg.names(), (std::vector<std::string>{"boom", "flag", "names"}));
}

// A JSON argument read again from the text as sent keeps a note of the keys
// an object repeated, which the annotation reader then refuses; the parsed
// payload alone keeps only the last of them.
TEST(Registry, JsonArgumentsAsSentKeepRepeatedKeys) {
    // The box repeats x1, first 0 and then 0.5.
    const std::string text = R"({"annotations":[{"kind":"box","x1":0,"x1":0.5,"y1":0,"x2":1,"y2":1}]})";
    Call c;
    c.name = "capture_still";
    c.payload = json::parse(text);
    // The parsed payload holds a single x1, so reading annotations from it succeeds.
    ASSERT_TRUE(encode::anotacion::read_annotations(c.payload["annotations"]));
    // payload_text holds the call's text as received; json_arg_as_sent reads the argument from it
    // instead of from the parsed payload.
    c.payload_text = text;
    auto as_sent = c.json_arg_as_sent("annotations");
    ASSERT_TRUE(as_sent);
    auto list = encode::anotacion::read_annotations(*as_sent);
    ASSERT_FALSE(list);
    // The error payload names the repeated field.
    EXPECT_EQ(list.error().payload(), "duplicate field `x1`");
    // Missing arguments keep the registry's text.
    auto missing = c.json_arg_as_sent("request");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("request"), std::string::npos);
}

#pragma once
// Serving the GLib main loop from a test, and running script in a page.
#include <gtest/gtest.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace test_support {

// Serves the default main context until `done` holds or `limit` has passed.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds d) { pump_until([] { return false; }, d); }

// Runs an async function body in a page; answers {"ok": value} or {"err": text}.
inline nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
    std::string wrapped = "return (async () => {" + body +
                          "})().then(v => JSON.stringify({ok: v === undefined ? null : v}),"
                          " e => JSON.stringify({err: String(e)}));";
    struct Out {
        bool done = false;
        std::string text;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* s = jsc_value_to_string(v);
                o->text = s ? s : "";
                g_free(s);
                g_object_unref(v);
            } else {
                o->text = nlohmann::json{{"err", std::string("script failed: ") + (err ? err->message : "?")}}.dump();
                if (err) g_error_free(err);
            }
            o->done = true;
        },
        &out);
    EXPECT_TRUE(pump_until([&] { return out.done; }));
    return nlohmann::json::parse(out.text, nullptr, false);
}

}  // namespace test_support

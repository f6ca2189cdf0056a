// Adding the tenth capture to a collection beside a plain capture copied to
// the clipboard, in the same run of the real application (driven through
// WebKitWebDriver, signed in against a local fake of the hosted
// authentication, under scripts/harness):
//  - tenth capture: from the overlay page's call of collection_next with the
//    region (nine images already collected) until the quilmark://collection
//    event with count 10 reaches the overlay page, and until it reaches the
//    collection window's page (the bar the user sees between captures);
//  - plain copy: from the overlay page's call of capture_still with "copy"
//    for the same region until another X client has read the PNG from the
//    clipboard.
// Both start at the page's clock (Date.now) and end on the same machine's
// wall clock. Rounds alternate; medians of QUILMARK_BENCH_COLLECTION_ROUNDS
// rounds (10) after one warm-up round each, every round printed.
#include <gtest/gtest.h>

#include "fakes/fake_auth.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
// After the HTTP clients, whose names Xlib's macros would clash with.
#include "clipboard_watch.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using quilmark::fakes::FakeAuth;

namespace {

const json kRegion = {{"x", 300}, {"y", 200}, {"width", 800}, {"height", 500}};
constexpr const char* kEvent = "quilmark://collection";

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string joined(const std::vector<double>& v) {
    std::string out;
    char buf[32];
    for (double x : v) {
        std::snprintf(buf, sizeof buf, "%s%.1f", out.empty() ? "" : " ", x);
        out += buf;
    }
    return out;
}

int rounds() {
    const char* v = std::getenv("QUILMARK_BENCH_COLLECTION_ROUNDS");
    const int n = v ? std::atoi(v) : 10;
    return n > 0 ? n : 10;
}

class CollectionBench : public DrivenApp {
protected:
    CollectionBench() : DrivenApp("qm-bench-collection-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        set_variable(env_, "QUILMARK_AUTH_BASE_URL", auth_.base_url());
        set_variable(env_, "QUILMARK_AUTH_PROJECT_REF", FakeAuth::kRef);
        set_variable(env_, "QUILMARK_AUTH_PUBLISHABLE_KEY", FakeAuth::kKey);
        write_settings({{"onboarded", true}, {"language", "es"}, {"autoUpdate", false}, {"captureFlow", "toolbar"},
                        {"saveDirectory", (root_ / "saved").string()}});
    }

    void sign_in() {
        use(main_);
        ASSERT_EQ(call("auth_sign_up", {{"email", "ana@example.com"}, {"password", "long enough"}}),
                  json({{"ok", nullptr}}));
        json user = call("auth_verify_signup", {{"email", "ana@example.com"}, {"code", auth_.last_code("ana@example.com")}});
        ASSERT_TRUE(user.contains("ok")) << user.dump();
    }

    void use(const std::string& handle) { driver_.command("POST", "/window", {{"handle", handle}}); }

    // The handle of the window whose page address contains `page`, waiting
    // up to 20 s for it.
    std::string handle_of(const std::string& page) {
        std::string found;
        wait_for(
            [&] {
                json handles = driver_.command("GET", "/window/handles");
                if (!handles.is_array()) return false;
                for (const auto& h : handles) {
                    use(h);
                    json url = driver_.command("GET", "/url");
                    if (url.is_string() && url.get<std::string>().find(page) != std::string::npos) {
                        found = h;
                        return true;
                    }
                }
                return false;
            },
            20s, 200ms);
        return found;
    }

    // Runs `start` and waits until both displays' overlays show their
    // pictures (curtains lifted); the left overlay is the current window
    // afterwards.
    template <class Start>
    bool captured(Start&& start) {
        const size_t left = marks("telon-0"), right = marks("telon-1");
        start();
        if (!wait_for([&] { return marks("telon-0") > left && marks("telon-1") > right; }, 60s)) return false;
        if (overlay_.empty()) overlay_ = handle_of("overlay.html?monitor=0");
        use(overlay_);
        return !overlay_.empty();
    }
    bool shortcut_capture() {
        return captured([&] { run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s); });
    }

    // One plain copy: milliseconds from the page's call until the PNG was
    // read from the clipboard, or nothing.
    std::optional<double> plain_round(std::string& failure) {
        if (!shortcut_capture()) return failure = "the capture did not show", std::nullopt;
        if (!clipboard_.take()) return failure = "could not take the clipboard", std::nullopt;
        std::this_thread::sleep_for(300ms);  // the pages settle, as before the tenth
        auto t0 = driver_.execute_async(
            "const t0 = Date.now(); window.__QUILMARK__.invoke('capture_still', {region: " + kRegion.dump() +
            ", action: 'copy', annotations: []}).catch(e => console.error(e)); done(t0);");
        const std::string png = clipboard_.next_png(30s);
        const double t1 = wall_ms();
        if (!t0 || !t0->is_number()) return failure = "capture_still: " + t0.value_or(json()).dump(), std::nullopt;
        if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) return failure = "no PNG on the clipboard", std::nullopt;
        return t1 - t0->get<double>();
    }

    // One collection of ten: nine images added, then the tenth timed; the
    // collection is left afterwards. {overlay page, collection page} in
    // milliseconds, or nothing (`failure` says why).
    std::optional<std::pair<double, double>> collection_round(std::string& failure) {
        auto fail = [&](const std::string& why) {
            failure = why;
            // The capture must not stay open for the next round.
            if (!overlay_.empty()) {
                use(overlay_);
                call("cancel_capture");
            }
            return std::nullopt;
        };
        if (!shortcut_capture()) return fail("the capture did not show");
        json begun = call("collection_begin");
        if (!begun.contains("ok")) return fail("collection_begin: " + begun.dump());
        for (int i = 1; i <= 9; ++i) {
            json added = call("collection_next", {{"region", kRegion}, {"annotations", json::array()}});
            if (!added.contains("ok")) return fail("collection_next: " + added.dump());
            if (window_.empty()) window_ = handle_of("collection.html");
            if (window_.empty()) return fail("no collection window");
            use(window_);
            bool resumed = captured([&] {
                json r = call("collection_resume");
                if (!r.contains("ok")) failure = "collection_resume: " + r.dump();
            });
            if (!resumed) return fail(failure + " (the capture did not show)");
        }
        std::this_thread::sleep_for(300ms);  // the pages settle, as before a plain copy
        // The collection page notes when count 10 reaches it.
        use(window_);
        eval(std::string("(() => { window.__qmTenth = null; window.__qmOff = window.__QUILMARK__.listen('") + kEvent +
             "', p => { if (p && p.count === 10 && window.__qmTenth === null) window.__qmTenth = Date.now(); }); "
             "return true; })()");
        use(overlay_);
        auto times = driver_.execute_async(
            std::string("const t0 = Date.now(); const off = window.__QUILMARK__.listen('") + kEvent +
            "', p => { if (p && p.count === 10) { off(); done([t0, Date.now()]); } });"
            "window.__QUILMARK__.invoke('collection_next', {region: " + kRegion.dump() +
            ", annotations: []}).catch(e => { off(); done(String(e)); });");
        use(window_);
        json seen;
        wait_for([&] { return (seen = eval("window.__qmTenth")).is_number(); }, 10s);
        eval("(() => { if (window.__qmOff) window.__qmOff(); return true; })()");
        json left = call("collection_exit");
        if (!left.contains("ok")) failure = "collection_exit: " + left.dump();
        if (!times || !times->is_array()) return fail("the tenth: " + times.value_or(json()).dump());
        if (!seen.is_number()) return fail("the collection page did not see count 10");
        const double t0 = (*times)[0].get<double>();
        return std::pair{(*times)[1].get<double>() - t0, seen.get<double>() - t0};
    }

    FakeAuth auth_;
    collection_bench::ClipboardWatch clipboard_;
    std::string overlay_, window_;
};

const char* verdict(double ratio) { return ratio <= 1.2 ? "met" : "MISSED"; }

}  // namespace

TEST_F(CollectionBench, TenthCaptureIntoACollectionBesideAPlainCopy) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const int n = rounds();
    std::vector<double> plain, overlay, window;
    std::string failure;
    for (int i = 0; i <= n; ++i) {  // round 0 warms both paths
        std::string plain_failure;
        auto p = plain_round(plain_failure);
        ASSERT_TRUE(p) << plain_failure << "\n" << crono();
        if (i > 0) plain.push_back(*p);
        if (!failure.empty()) continue;  // the collection cannot run here
        auto c = collection_round(failure);
        if (c && i > 0) {
            overlay.push_back(c->first);
            window.push_back(c->second);
        }
    }
    const double reference = median(plain);
    std::printf("plain capture -> copy (%dx%d region, capture_still to the PNG read by another client): %.1f ms "
                "(median of %zu)\n",
                kRegion["width"].get<int>(), kRegion["height"].get<int>(), reference, plain.size());
    std::printf("  rounds (ms): %s\n", joined(plain).c_str());
    if (overlay.empty()) {
        std::printf("tenth capture into a collection: n/a (%s)\n", failure.c_str());
        return;
    }
    const double ours = median(overlay), shown = median(window);
    std::printf("tenth capture into a collection, collection_next to count 10 in the overlay page: %.1f ms "
                "(median of %zu); ratio %.2f (goal <= 1.2) %s\n",
                ours, overlay.size(), ours / reference, verdict(ours / reference));
    std::printf("  to count 10 in the collection window's page: %.1f ms; ratio %.2f (goal <= 1.2) %s\n", shown,
                shown / reference, verdict(shown / reference));
    std::printf("  rounds, overlay page (ms): %s\n", joined(overlay).c_str());
    std::printf("  rounds, collection window (ms): %s\n", joined(window).c_str());
    if (!failure.empty()) std::printf("  a round failed: %s\n", failure.c_str());
}

int main(int argc, char** argv) {
    // The application this build made, unless told otherwise.
    ::setenv("QUILMARK_BUILD_DIR", QM_BENCH_BUILD_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// What a hostile page can send over the ipc scheme, tried in the real
// application through WebKitWebDriver: an address of a command that a page
// loads as a picture or a style's image runs nothing, and a body nested far
// deeper than any request is refused with its error while the windows go on.
#include <gtest/gtest.h>

#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class HostilePage : public OverlayApp {
protected:
    HostilePage() : OverlayApp("qm-ipc-") {}

    // Posts each body (JS expressions giving a string) to its command and
    // answers [status, text] for each.
    json post_all(const std::string& posts) {
        auto v = driver_.execute_async(
            "const N = 200000; const deep = '['.repeat(N) + ']'.repeat(N);"
            "const post = (c, b) => fetch('ipc://localhost/' + c, {method: 'POST', body: b})"
            "  .then((r) => r.text().then((t) => [r.status, t]), (e) => ['failed', String(e)]);"
            "Promise.all([" + posts + "]).then(done, (e) => done(String(e)));");
        return v.value_or(json("no answer"));
    }

    void expect_refused_as_too_deep(const json& answers, size_t count) {
        ASSERT_TRUE(answers.is_array()) << answers.dump();
        ASSERT_EQ(answers.size(), count);
        for (const json& a : answers) {
            EXPECT_EQ(a[0], 400) << a.dump().substr(0, 300);
            EXPECT_EQ(a[1], "the IPC call's payload nests deeper than 64 levels") << a.dump().substr(0, 300);
        }
    }
};

}  // namespace

// An image or a style that names a command's address loads it by GET: the
// command is refused and does not run (quit_app would end the application);
// a page's own fetch by GET is refused the same way.
TEST_F(HostilePage, ACommandsAddressLoadedAsAPictureRunsNothing) {
    write_settings({{"onboarded", true}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const json loaded = driver_.execute_async(R"(
        const img = new Image();
        const settled = new Promise((ok) => { img.onload = () => ok('loaded'); img.onerror = () => ok('refused'); });
        img.src = 'ipc://localhost/quit_app';
        const styled = document.createElement('div');
        styled.style.cssText = 'width: 10px; height: 10px; background-image: url(ipc://localhost/quit_app)';
        document.body.appendChild(styled);
        const got = fetch('ipc://localhost/get_settings').then((r) => r.text().then((t) => [r.status, t]));
        Promise.all([settled, got]).then(done, (e) => done(String(e)));
    )").value_or(json("no answer"));
    EXPECT_EQ(loaded, json::parse(R"(["refused", [400, "Command get_settings cannot be called by address"]])"));
    // quit_app ended the application within about a second when it ran.
    std::this_thread::sleep_for(3s);
    const json next = call("get_settings");
    EXPECT_TRUE(next.contains("ok")) << next.dump();
}

// capture_still and the event emitter from an overlay, export_media from the
// editor, each with a body nested 200,000 deep (as its whole body and inside
// its argument): each answers the error and its window goes on working.
TEST_F(HostilePage, BodiesNestedFarTooDeepAreRefusedAndTheWindowsGoOn) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") > 0; }, 90s)) << crono();
    const size_t shown = marks("mostrada-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
    ASSERT_TRUE(to_left_overlay());

    const json from_overlay = post_all(
        "post('capture_still', '{\"region\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"action\":\"copy\","
        "\"annotations\":' + deep + '}'),"
        "post('capture_still', deep),"
        "post('plugin:event|emit', '{\"event\":\"x\",\"payload\":' + deep + '}')");
    expect_refused_as_too_deep(from_overlay, 3);

    // The overlay still takes its capture: into the editor.
    const json edited = call("capture_still", {{"region", {{"x", 100}, {"y", 100}, {"width", 320}, {"height", 200}}},
                                               {"action", "edit"},
                                               {"annotations", json::array()}});
    ASSERT_TRUE(edited.contains("ok")) << edited.dump();
    ASSERT_TRUE(switch_to("editor.html"));

    const json from_editor =
        post_all("post('export_media', deep), post('export_media', '{\"request\":' + deep + '}')");
    expect_refused_as_too_deep(from_editor, 2);
    const json session = call("session_info", {{"sessionId", eval("new URLSearchParams(location.search).get('session')")}});
    ASSERT_TRUE(session.contains("ok")) << session.dump();
    EXPECT_EQ(session["ok"]["region"], (json{{"x", 100}, {"y", 100}, {"width", 320}, {"height", 200}}));
}

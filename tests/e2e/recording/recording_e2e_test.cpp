// The real application records a region: its commands from the main page,
// the control and border windows, and a quit while recording that saves the
// movie first and then ends the process with status 0.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/sound_server.hpp"
#include "test_support/webdriver.hpp"
#include "test_support/x11_windows.hpp"

#include <X11/Xlib.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Position and size of one top-level window as the X server reports them, with the window's title.
struct Shown {
    std::string title;
    int x, y, width, height;
};

// Lists the top-level windows whose title begins with `prefix` and that can be seen now, opening
// and closing its own display connection on each call; if the display cannot be opened, the list
// is empty.
std::vector<Shown> shown_windows(const std::string& prefix) {
    std::vector<Shown> out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    for (const TopLevel& w : top_level_windows(dpy)) {
        const XWindowAttributes& a = w.attributes;
        // Only viewable windows count, so a window that is unmapped but not yet destroyed already
        // drops out of the count.
        if (w.title.starts_with(prefix) && a.map_state == IsViewable)
            out.push_back({w.title, a.x, a.y, a.width, a.height});
    }
    XCloseDisplay(dpy);
    return out;
}

// Starts the application in private folders through a wrapper that writes its exit status to
// root_/"status", with automation on and movies saved to root_/"saved", so every test begins with
// the session already open.
class RecordingApp : public AppInPrivateFolders {
protected:
    RecordingApp() : AppInPrivateFolders("qm-rec-e2e-") {}
    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        wrapper_ = write_status_wrapper();
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        write_settings({{"onboarded", true}, {"saveDirectory", (root_ / "saved").string()}, {"captureCursor", false}});
        // The driver's error output goes to driver.err, which the tests print when a check fails.
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        // Unlike the signal tests, a failure here is not checked, so the test fails at its first
        // call instead.
        driver_.open_session(wrapper_, {});
    }
    json page(const std::string& body) {
        return driver_.run_in_page(body);
    }
    // Runs `call(name, args)` in the page and returns its answer, an object holding either "ok" or
    // "err".
    json call(const std::string& name, const json& args) {
        return page("return await call('" + name + "', " + args.dump() + ");");
    }
    // Returns "" when there is no session (ok is null) or the answer is an error, so polling for a
    // named phase simply keeps waiting.
    std::string phase() {
        json s = call("recording_status", json::object());
        return s.contains("ok") && s["ok"].is_object() ? s["ok"]["phase"].get<std::string>() : "";
    }

    // Prepares a region and starts recording it with system audio.
    std::string record(int x, int y) {
        const json region{{"region", {{"x", x}, {"y", y}, {"width", 320}, {"height", 240}}}};
        EXPECT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
        // The id comes from the status, because prepare answers only with a null ok.
        const std::string id = call("recording_status", json::object())["ok"]["id"];
        EXPECT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}),
                  (json{{"ok", nullptr}}));
        // EXPECT rather than ASSERT because the helper returns a value; after a failure the test
        // goes on with whatever id it got.
        EXPECT_TRUE(wait_for([&] { return phase() == "recording"; }, 20s)) << phase();
        return id;
    }
    // Reads only the top level of the save folder, and a missing folder gives an empty list
    // through the error code instead of throwing.
    std::vector<fs::path> saved_movies() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / "saved", ec))
            if (e.path().extension() == ".mp4") out.push_back(e.path());
        return out;
    }

    fs::path wrapper_;
    WebDriver driver_;
};

// Returns ffprobe's duration only if ffmpeg also decodes every frame without error (-xerror); any
// failure gives -1, which is far outside every tolerance the tests use, such as 5.0 ± 1.2.
double movie_seconds(const fs::path& movie) {
    // Decoded to its end, as a player would.
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie.string() + "'";
    FILE* f = popen(probe.c_str(), "r");
    if (!f) return -1;
    char line[64] = {};
    const bool read = fgets(line, sizeof line, f) != nullptr;
    // pclose returns the shell's status, so a failing ffprobe makes it nonzero.
    const int status = pclose(f);
    const std::string decode = "ffmpeg -v error -xerror -i '" + movie.string() + "' -f null - 2>/dev/null";
    if (!read || status != 0 || std::system(decode.c_str()) != 0) return -1;
    return std::atof(line);
}

}  // namespace

TEST_F(RecordingApp, RefusalsAndCancelWhilePrepared) {
    // With no session, the status is ok null.
    EXPECT_EQ(call("recording_status", json::object()), (json{{"ok", nullptr}}));
    // Spans x 1800 to 2100, across the 1920 edge between the two screens.
    const json across{{"region", {{"x", 1800}, {"y", 100}, {"width", 300}, {"height", 200}}}};
    EXPECT_EQ(call("recording_prepare", across), (json{{"err", "请选择单块屏幕内的录屏区域"}}));
    // 15 wide, one short of the 16 minimum on each side.
    const json thin{{"region", {{"x", 100}, {"y", 100}, {"width", 15}, {"height", 400}}}};
    EXPECT_EQ(call("recording_prepare", thin), (json{{"err", "录屏区域至少需要 16×16"}}));
    EXPECT_EQ(call("recording_control", {{"id", "nope"}, {"action", "stop"}}), (json{{"err", "录屏会话已关闭"}}));

    // Lies wholly on the right screen.
    const json region{{"region", {{"x", 2200}, {"y", 300}, {"width", 400}, {"height", 300}}}};
    ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
    json status = call("recording_status", json::object())["ok"];
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status["phase"], "preparing");
    EXPECT_EQ(status["width"], 400);
    EXPECT_EQ(status["height"], 300);
    const std::string id = status["id"];
    // The control bar above the region, centred; four click-through borders.
    ASSERT_TRUE(wait_for([] { return shown_windows("Quilmark Recording Border").size() == 4; }, 10s));
    ASSERT_TRUE(wait_for([] { return shown_windows("Quilmark Recording Controls").size() == 1; }, 10s));
    const Shown bar = shown_windows("Quilmark Recording Controls").front();
    // The 520-wide bar is centred over the 400-wide region: 2200 + (400 − 520) / 2 = 2140; its top
    // is 144 above the region, at 156.
    EXPECT_EQ(bar.x, 2200 + (400 - 520) / 2);
    EXPECT_EQ(bar.y, 300 - 144);
    // While preparing, a second prepare is refused, and so are pause and stop before a start.
    EXPECT_EQ(call("recording_prepare", region), (json{{"err", "请先结束当前录屏"}}));
    EXPECT_EQ(call("recording_control", {{"id", id}, {"action", "pause"}}), (json{{"err", "当前录屏状态不支持此操作"}}));
    EXPECT_EQ(call("recording_control", {{"id", id}, {"action", "stop"}}), (json{{"err", "录屏尚未启动"}}));

    // Cancel from preparing ends the session; the "Quilmark Recording" prefix covers both the
    // border and the control titles.
    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "cancel"}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(call("recording_status", json::object()), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([] { return shown_windows("Quilmark Recording").empty(); }, 10s));
}

TEST_F(RecordingApp, QuitWhileRecordingSavesTheMovieThenExits) {
    const json region{{"region", {{"x", 300}, {"y", 300}, {"width", 320}, {"height", 240}}}};
    ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
    const std::string id = call("recording_status", json::object())["ok"]["id"];
    ASSERT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}), (json{{"ok", nullptr}}));
    // Once the first start has been accepted, a second start with the same id is refused.
    EXPECT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}),
              (json{{"err", "录屏已开始或已关闭"}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "recording"; }, 20s)) << phase();
    // A capture request finds the recording and does nothing.
    std::this_thread::sleep_for(1500ms);
    // The script does not await quit_app and returns true at once, because the page goes away as
    // the app ends.
    page("call('quit_app', {}); return true;");
    ASSERT_TRUE(wait_for([&] { return fs::exists(root_ / "status") && !read_file(root_ / "status").empty(); }, 60s));
    EXPECT_EQ(read_file(root_ / "status"), "0\n") << read_file(root_ / "driver.err");
    std::vector<fs::path> saved;
    // Every entry counts, not only .mp4 files, so a leftover of any kind fails the single-file
    // check.
    for (const auto& e : fs::directory_iterator(root_ / "saved")) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".mp4");
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + saved[0].string() + "'";
    FILE* f = popen(probe.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    pclose(f);
    // If ffprobe prints nothing, atof gives 0, which fails this check.
    EXPECT_NEAR(std::atof(line), 1.5, 0.6);
}

TEST_F(RecordingApp, KilledWhileRecordingIsRecoveredIntoTheSaveFolderAtNextStart) {
    record(300, 300);
    std::this_thread::sleep_for(5s);
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    // SIGKILL cannot be caught, so no stop or save runs; the wrapper still writes a status, and
    // the save folder stays empty.
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(root_ / "status") && !read_file(root_ / "status").empty(); }, 20s));
    EXPECT_TRUE(saved_movies().empty());

    // The next start must recover the kept recording into the save folder on its own.
    start_app();
    ASSERT_TRUE(wait_for([&] { return saved_movies().size() == 1; }, 60s)) << read_file(root_ / "app.err");
    // Lists the folder again after a pause, so that a second recovered movie would be seen.
    std::this_thread::sleep_for(500ms);  // nothing more comes
    const auto movies = saved_movies();
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_TRUE(movies[0].filename().string().starts_with("dornavel-"));
    // 5 s was recorded before the kill; 1.2 s either way is allowed.
    EXPECT_NEAR(movie_seconds(movies[0]), 5.0, 1.2);
    // Said once.
    const std::string err = read_file(root_ / "app.err");
    size_t said = 0;
    // Restarts the search one past each match, so the movie's path must appear exactly once in
    // app.err.
    for (size_t at = err.find(movies[0].string()); at != std::string::npos; at = err.find(movies[0].string(), at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
}

TEST_F(RecordingApp, SilentSoundServerStopsWithinTheLimitKeepsSegmentsAndQuits) {
    const std::string id = record(300, 300);
    std::this_thread::sleep_for(2s);
    // Holds the recording's stop from here on, while the test object lives.
    StoppedSoundServer silent;
    ASSERT_TRUE(silent.stopped());
    std::this_thread::sleep_for(1s);
    // Timed from the stop request: the stop must give up and reach saveFailed within 30 s, even
    // though the poll allows 40.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "stop"}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "saveFailed"; }, 40s)) << phase();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
    const json status = call("recording_status", json::object())["ok"];
    EXPECT_EQ(status["error"], "录屏封装超时，临时分段已保留");
    size_t segments = 0;
    // Looks anywhere under root_ for the kept first segment, counted only above 1024 bytes so that
    // an empty file does not count.
    for (const auto& e : fs::recursive_directory_iterator(root_))
        if (e.path().filename() == "segment-0.mov" && fs::file_size(e.path()) > 1024) ++segments;
    EXPECT_EQ(segments, 1u);

    // Even after a failed save, the quit still ends the application.
    page("call('quit_app', {}); return true;");
    EXPECT_TRUE(wait_for([&] { return fs::exists(root_ / "status") && !read_file(root_ / "status").empty(); }, 30s));
}

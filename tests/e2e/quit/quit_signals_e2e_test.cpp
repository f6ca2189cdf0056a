// The system asks the real application to end: a log-out or a shutdown
// (SIGTERM, SIGHUP) or Ctrl+C in its terminal (SIGINT). It quits as its own
// Quit does: when idle at once with status 0; while recording, once the
// movie is stopped and saved into the save folder. A session's stop sends
// SIGTERM and then SIGHUP to every process it holds: the SIGHUP does not cut
// the save short. The same signal again while that work runs ends the
// process at once.
#include <gtest/gtest.h>

#include "test_support/movie_reader.hpp"
#include "test_support/polling.hpp"
#include "test_support/private_app.hpp"
#include "test_support/processes.hpp"
#include "test_support/sound_server.hpp"
#include "test_support/webdriver.hpp"

#include <csignal>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class QuitOnSignal : public AppInPrivateFolders {
protected:
    QuitOnSignal() : AppInPrivateFolders("qm-quit-signal-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        if (HasFatalFailure()) return;
        // The application's exit status, written when it ends.
        wrapper_ = write_status_wrapper();
        set_variable(env_, "QUILMARK_AUTOMATION", "1");
        set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "0");
        write_settings({{"onboarded", true},
                        {"autoUpdate", false},
                        {"saveDirectory", (root_ / "saved").string()},
                        {"captureCursor", false}});
    }
    void TearDown() override {
        driver_.end_session();
        AppInPrivateFolders::TearDown();
    }

    void start() {
        fs::remove(root_ / "status");
        fs::remove(crono_log());
        running_.push_back(spawn(driver_.command_line(), root_ / "driver.err", true));
        ASSERT_NO_FATAL_FAILURE(driver_.open_session(wrapper_, {"--crono"}));
        ASSERT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; }, 30s))
            << read_file(root_ / "driver.err");
        app_ = app_pid();
        ASSERT_GT(app_, 0);
    }
    void stop_all() {
        driver_.end_session();
        for (pid_t p : running_) stop(p);
        running_.clear();
    }

    json call(const std::string& name, const json& args) {
        return driver_.run_in_page("return await call('" + name + "', " + args.dump() + ");");
    }
    std::string phase() {
        json s = call("recording_status", json::object());
        return s.contains("ok") && s["ok"].is_object() ? s["ok"]["phase"].get<std::string>() : "";
    }
    // Prepares a region and records it with the system's sound.
    void record() {
        const json region{{"region", {{"x", 300}, {"y", 300}, {"width", 320}, {"height", 240}}}};
        ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
        const std::string id = call("recording_status", json::object())["ok"]["id"];
        ASSERT_EQ(call("recording_start", {{"id", id}, {"systemAudio", true}, {"microphone", false}}),
                  (json{{"ok", nullptr}}));
        ASSERT_TRUE(wait_for([&] { return phase() == "recording"; }, 20s)) << phase();
    }

    // The status the wrapper wrote once the application ended, or "" while
    // it still runs after `limit`.
    std::string status_within(std::chrono::milliseconds limit) {
        wait_for([&] { return !read_file(root_ / "status").empty(); }, limit);
        return read_file(root_ / "status");
    }
    std::vector<fs::path> files_named(const fs::path& folder, const std::string& extension) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == extension) out.push_back(it->path());
        return out;
    }

    // One movie in the save folder, about `seconds` long, decoded to its end
    // as a player would, and nothing of it left in the temporary folder.
    void expect_saved_movie(double seconds) {
        const auto saved = files_named(root_ / "saved", ".mp4");
        ASSERT_EQ(saved.size(), 1u) << read_file(root_ / "driver.err");
        const Movie movie = read_movie(saved[0].string(), false);
        ASSERT_TRUE(movie.opened);
        EXPECT_NEAR(movie.duration, seconds, 1.2);
        ASSERT_FALSE(movie.frames.empty());
        EXPECT_GT(movie.frames.back().time, movie.duration - 1.0);
        EXPECT_TRUE(files_named(root_ / "tmp", ".mov").empty());
        EXPECT_TRUE(files_named(root_ / "tmp", ".mp4").empty());
    }

    fs::path wrapper_;
    WebDriver driver_;
    pid_t app_ = -1;
};

TEST_F(QuitOnSignal, IdleEndsAtOnceWithStatusZero) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(kill(app_, c.signal), 0);
        // The goal is two seconds; the bound leaves room for a loaded machine.
        EXPECT_EQ(status_within(6s), "0\n") << read_file(root_ / "driver.err");
        stop_all();
    }
}

TEST_F(QuitOnSignal, SigtermWhileRecordingSavesThePlayableMovieThenEndsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(record());
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    EXPECT_EQ(status_within(60s), "0\n") << read_file(root_ / "driver.err");
    expect_saved_movie(4.0);
}

// A session's stop (a shutdown, a log-out that ends the session's processes):
// SIGTERM to the application and every process below it (its web and
// network processes), then SIGHUP to each once the quit has begun.
TEST_F(QuitOnSignal, ASessionsStopDuringARecordingSavesThePlayableMovie) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(record());
    std::this_thread::sleep_for(4s);
    const std::vector<pid_t> below = descendants(app_);
    ASSERT_FALSE(below.empty()) << "no web process below the application";
    const auto to_all = [&](int signal) {
        ASSERT_EQ(kill(app_, signal), 0);
        for (pid_t p : below) kill(p, signal);
    };
    ASSERT_NO_FATAL_FAILURE(to_all(SIGTERM));
    ASSERT_TRUE(wait_for([&] { return read_file(root_ / "driver.err").find("quit: SIGTERM received") != std::string::npos; },
                         10s))
        << read_file(root_ / "driver.err");
    ASSERT_NO_FATAL_FAILURE(to_all(SIGHUP));
    EXPECT_EQ(status_within(60s), "0\n") << read_file(root_ / "driver.err");
    expect_saved_movie(4.0);
}

// While the recording's stop holds the quit, another signal is ignored and
// the same one again (Ctrl+C pressed twice) ends the process at once.
TEST_F(QuitOnSignal, OnlyTheSameSignalAgainEndsAHeldQuitAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(record());
    std::this_thread::sleep_for(1s);
    // A sound server that answers nothing holds the recording's stop, and
    // with it the quit, for many seconds.
    StoppedSoundServer silent;
    ASSERT_TRUE(silent.stopped());
    ASSERT_EQ(kill(app_, SIGINT), 0);
    // The first signal asked for the quit: the recording is told to stop.
    ASSERT_TRUE(wait_for([&] { return phase() == "finalizing"; }, 10s)) << phase();
    ASSERT_EQ(kill(app_, SIGHUP), 0);
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return read_file(root_ / "driver.err").find("quit: SIGTERM ignored") != std::string::npos; },
                         5s))
        << read_file(root_ / "driver.err");
    EXPECT_EQ(status_within(2s), "") << read_file(root_ / "driver.err");
    ASSERT_EQ(kill(app_, SIGINT), 0);
    EXPECT_EQ(status_within(3s), std::to_string(128 + SIGINT) + "\n") << read_file(root_ / "driver.err");
}

}  // namespace

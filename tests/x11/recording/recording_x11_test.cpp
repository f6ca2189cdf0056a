// Recording on a real X server with the harness's sound server: a small X
// client draws a moving block while a tone plays into the null sink; the
// thread records, pauses, resumes and stops through the real bridge and the
// real tools program, and the saved movie is read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>
#include <cstdio>

#include "test_support/movie_reader.hpp"
#include "test_support/recording_run.hpp"
#include "owned_process/owned_process.hpp"
#include "paths/paths.hpp"
#include "quilmark_capture.h"
#include "quilmark_recording.h"
#include "recording/recorder.hpp"
#include "test_support/processes.hpp"
#include "test_support/sound_server.hpp"
#include "test_support/own_x_server.hpp"
#include "test_support/x_server.hpp"

// Xlib last: its macros (Status, None) clash with names above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/Xutil.h>
#undef Status
#undef None

namespace quilmark::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordingRun;
using test_support::ToolsHost;

// The pattern window: black, a red strip along its top, and a white 40x40
// block that moves one pixel right every 8 ms, wrapping after 280.
constexpr int kX = 200, kY = 150, kW = 320, kH = 240;
// The block's right edge reaches 279 + 40 = 319 at the end of its travel, so it always fits inside
// the 320-pixel window; the strip is 20 rows high.
constexpr int kStrip = 20, kBlockY = 100, kBlock = 40, kTravel = 280;
// At 8 ms a pixel, one full travel of 280 pixels takes 2.24 s before the block wraps to x = 0.
constexpr double kMsPerPixel = 8.0;

// Draws the pattern on its own thread over its own display connection; the constructor waits for
// the first drawn frame, and the destructor stops the loop and joins.
class PatternWindow {
public:
    // At (x, y) in screen pixels.
    explicit PatternWindow(bool moving, int x = kX, int y = kY) : moving_(moving), x_(x), y_(y) {
        // The thread starts before the wait, and run sets mapped_ after its first copy to the
        // window.
        thread_ = std::thread([this] { run(); });
        std::unique_lock l(mutex_);
        // The wait ends after 5 s even if the window never appears (for example when the display
        // cannot be opened), and the constructor reports nothing either way.
        cv_.wait_for(l, 5s, [&] { return mapped_; });
    }
    ~PatternWindow() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        // A connection of its own, since Xlib calls on it are made only from this thread.
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const int screen = DefaultScreen(d);
        XSetWindowAttributes a{};
        // override_redirect keeps a window manager from moving or decorating the window, so it
        // lands exactly at (x_, y_).
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d, screen);
        Window w = XCreateWindow(d, RootWindow(d, screen), x_, y_, kW, kH, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        // Each frame is drawn into this pixmap and then copied whole, so a capture never sees the
        // black fill without the strip and block drawn over it.
        Pixmap back = XCreatePixmap(d, w, kW, kH, unsigned(DefaultDepth(d, screen)));
        GC gc = XCreateGC(d, w, 0, nullptr);
        // Its own pointer, whatever an earlier client left on the root window.
        XDefineCursor(d, w, XCreateFontCursor(d, XC_left_ptr));
        XMapRaised(d, w);
        XSync(d, False);
        // The block's place comes from elapsed time, not from a count of loop passes, so slow
        // passes do not slow it: at 800 ms it is at x = 100.
        const auto epoch = Clock::now();
        bool told = false;
        while (!stop_) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - epoch).count();
            // For example, at 2300 ms: 2300 / 8 = 287, and 287 % 280 = 7.
            const int bx = moving_ ? int(ms / kMsPerPixel) % kTravel : 0;
            XSetForeground(d, gc, 0x000000);
            XFillRectangle(d, back, gc, 0, 0, kW, kH);
            XSetForeground(d, gc, 0xff0000);
            XFillRectangle(d, back, gc, 0, 0, kW, kStrip);
            if (moving_) {
                XSetForeground(d, gc, 0xffffff);
                XFillRectangle(d, back, gc, bx, kBlockY, kBlock, kBlock);
            }
            XCopyArea(d, back, w, gc, 0, 0, kW, kH, 0, 0);
            XSync(d, False);
            // told makes the wake-up happen once, after the first frame has reached the server
            // through XSync.
            if (!told) {
                std::lock_guard l(mutex_);
                mapped_ = told = true;
                cv_.notify_all();
            }
            // Redrawing every 3 ms, faster than the 8 ms a pixel takes, puts nearly every block
            // position on screen.
            std::this_thread::sleep_for(3ms);
        }
        XFreeGC(d, gc);
        XFreePixmap(d, back);
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    bool moving_;
    int x_, y_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool mapped_ = false;
    std::thread thread_;
};

// Each test gets a fresh temporary folder; TearDown stops the tone player if one was started and
// removes the folder.
class RecordingX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = paths::make_unique_temp_dir("qm-recording-x11-");
        ASSERT_TRUE(dir);
        root_ = *dir;
    }
    void TearDown() override {
        // tone_ stays -1 unless play_tone spawned the player.
        if (tone_ > 0) test_support::stop(tone_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void play_tone() {
        const fs::path wav = root_ / "tone.wav";
        // A 60 s, 440 Hz stereo file at 48 kHz; the sound check later counts its zero crossings.
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=60 -ac 2 -ar 48000 '" +
                                 wav.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // paplay sends the file to the default sink; the 500 ms pause lets playback begin before
        // recording starts.
        tone_ = test_support::spawn({"paplay", wav.string()}, test_support::current_environment());
        std::this_thread::sleep_for(500ms);
    }

    fs::path root_;
    pid_t tone_ = -1;
};

// Where the white block starts in a frame's row through it; -1 when absent.
int block_x(const test_support::Frame& f) {
    // The row through the block's middle, well below the red strip, so only the white block passes
    // the test on all three channels.
    const int y = kBlockY + kBlock / 2;
    for (int x = 0; x < f.width; ++x)
        if (f.at(x, y)[0] > 160 && f.at(x, y)[1] > 160 && f.at(x, y)[2] > 160) return x;
    return -1;
}

TEST_F(RecordingX11, PauseResumeStopSavesTheRegionWithItsSound) {
    PatternWindow pattern(true);
    play_tone();

    ToolsHost host(QM_TOOLS_PROGRAM);
    RecordingRun run(host, root_ / "recordings" / "r1" / "capture.mp4", root_ / "saved", Rect{kX, kY, kW, kH});
    ASSERT_TRUE(run.wait_phase("recording"));
    // 1.5 s recorded, 2 s paused, 1.5 s recorded: the 3 s that elapsed_ms is expected to hold.
    std::this_thread::sleep_for(1500ms);
    run.send("pause");
    ASSERT_TRUE(run.wait_phase("paused"));
    std::this_thread::sleep_for(2s);
    run.send("resume");
    ASSERT_TRUE(run.wait_phase("recording"));
    std::this_thread::sleep_for(1500ms);
    run.send("stop");
    run.join();

    // Repeated reports of the same phase are merged, leaving only the changes.
    std::vector<std::string> path;
    for (const auto& p : run.phases())
        if (path.empty() || path.back() != p) path.push_back(p);
    EXPECT_EQ(path, (std::vector<std::string>{"countdown", "recording", "paused", "recording", "finalizing", "saving",
                                              "saved"}));
    const auto status = *run.slot().status_snapshot();
    ASSERT_EQ(status.phase, RecordingPhase::Saved) << status.error.value_or("");
    ASSERT_TRUE(status.path);
    // The two segments are joined by one call to the tools program.
    EXPECT_EQ(host.joins.load(), 1);

    // ffprobe plays it.
    const std::string probe = "ffprobe -v error -show_format '" + *status.path + "' > /dev/null";
    EXPECT_EQ(std::system(probe.c_str()), 0);

    const auto movie = test_support::read_movie(*status.path);
    ASSERT_TRUE(movie.opened);
    // elapsed_ms excludes the paused time, so 1.5 s + 1.5 s gives about 3.0 s.
    const double recorded = double(status.elapsed_ms) / 1000.0;
    EXPECT_NEAR(recorded, 3.0, 0.4);
    EXPECT_NEAR(movie.duration, recorded, 0.2);

    // The frames are the region's pixels: the red strip, and the block where
    // the clock says it was.
    ASSERT_GT(movie.frames.size(), 60u);
    int strips = 0, pairs = 0, matching = 0;
    for (size_t i = 0; i < movie.frames.size(); ++i) {
        const auto& f = movie.frames[i];
        ASSERT_EQ(f.width, kW);
        ASSERT_EQ(f.height, kH);
        const unsigned char* red = f.at(kW / 2, kStrip / 2);
        const unsigned char* black = f.at(kW / 2, kH - 10);
        // A frame counts when the strip's middle is red and a point near the bottom is black;
        // every frame must pass.
        if (red[0] > 200 && red[1] < 60 && red[2] < 60 && black[0] < 40 && black[1] < 40 && black[2] < 40) ++strips;
        if (i == 0) continue;
        const auto& prev = movie.frames[i - 1];
        const double dt = f.time - prev.time;
        // A gap over 0.2 s, far above the usual frame spacing, marks the join of the two segments,
        // where the block's clock jumped.
        if (dt <= 0 || dt > 0.2) continue;  // the join between the segments
        const int a = block_x(prev), b = block_x(f);
        // A block at 272 or beyond may have wrapped between the two frames, so those pairs are not
        // compared.
        if (a < 0 || b < 0 || a >= kTravel - 8 || b >= kTravel - 8) continue;  // near the wrap
        ++pairs;
        // A frame 33 ms after the last should show the block 33 / 8, about 4.1 pixels further on.
        const double expected = dt * 1000.0 / kMsPerPixel;
        // The shift is taken modulo the travel, so a negative b - a still gives a value in 0 to
        // 279.
        const double moved = double(((b - a) % kTravel + kTravel) % kTravel);
        if (std::abs(moved - expected) <= 3.0) ++matching;
    }
    EXPECT_EQ(strips, int(movie.frames.size()));
    ASSERT_GT(pairs, 40);
    // At least nine pairs in ten must move within 3 pixels of what the clock predicts.
    EXPECT_GE(matching * 10, pairs * 9) << matching << " of " << pairs;

    // The sound: the tone from (nearly) the first frame on.
    ASSERT_EQ(movie.audio_tracks, 1);
    ASSERT_EQ(movie.audio_rate, 48000);
    size_t onset = 0;
    while (onset < movie.audio.size() && std::abs(movie.audio[onset]) < 0.05f) ++onset;
    ASSERT_LT(onset, movie.audio.size());
    const double onset_time = movie.audio_start + double(onset) / 48000.0;
    EXPECT_NEAR(onset_time, movie.frames.front().time, 0.1);
    ASSERT_GT(movie.audio.size(), onset + 48000);
    int crossings = 0;
    // A 440 Hz sine changes sign twice a cycle, so one second after the onset should hold about
    // 880 sign changes.
    for (size_t i = onset + 1; i < onset + 48000; ++i)
        if ((movie.audio[i - 1] < 0) != (movie.audio[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 880, 30);
}

// One short segment straight through the bridge; the first decoded frame.
test_support::Frame first_frame(const fs::path& file, double x, double y, bool cursor) {
    // A 300 ms recording made straight through the C calls; the three flags are system audio,
    // microphone and cursor, and status returns 1 once the session has ended.
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    EXPECT_EQ(quilmark_record_start(x, y, kW, kH, file.c_str(), false, false, cursor, &h, msg, sizeof msg), 0) << msg;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(quilmark_record_status(h, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "录屏会话已结束");
    quilmark_record_release(h);
    auto movie = test_support::read_movie(file);
    EXPECT_FALSE(movie.frames.empty());
    // An empty Frame is returned when nothing decoded, so callers never read from an empty list.
    return movie.frames.empty() ? test_support::Frame{} : movie.frames.front();
}

TEST_F(RecordingX11, CursorOnlyWhenAsked) {
    // A still pattern without the block, so anything bright near the centre can only be the
    // pointer.
    PatternWindow pattern(false);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // The pointer moves to the region's centre in screen coordinates, here (360, 270).
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, kX + kW / 2, kY + kH / 2);
    XSync(d, False);
    // Counts pixels in the 40x40 square around the centre with any channel over 100; the pattern
    // is black there, far below the strip.
    auto bright_near_pointer = [](const test_support::Frame& f) {
        int n = 0;
        for (int y = kH / 2 - 20; y < kH / 2 + 20; ++y)
            for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x)
                if (f.at(x, y)[0] > 100 || f.at(x, y)[1] > 100 || f.at(x, y)[2] > 100) ++n;
        return n;
    };
    EXPECT_GT(bright_near_pointer(first_frame(root_ / "with.mov", kX, kY, true)), 10);
    EXPECT_EQ(bright_near_pointer(first_frame(root_ / "without.mov", kX, kY, false)), 0);
    XCloseDisplay(d);
}

TEST_F(RecordingX11, OddRegionIsScaledToAnEvenMovie) {
    // One pixel more each way: the movie is a pixel smaller, so the picture
    // is scaled rather than converted as it is.
    PatternWindow pattern(false);
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    const fs::path file = root_ / "odd.mov";
    // A 321x241 region; the movie must come out at 320x240 with the pattern intact.
    ASSERT_EQ(quilmark_record_start(kX, kY, kW + 1, kH + 1, file.c_str(), false, false, false, &h, msg, sizeof msg), 0)
        << msg;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    quilmark_record_release(h);
    const auto movie = test_support::read_movie(file);
    ASSERT_FALSE(movie.frames.empty());
    const auto& f = movie.frames.front();
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    const unsigned char* red = f.at(kW / 2, kStrip / 2);
    const unsigned char* black = f.at(kW / 2, kH - 10);
    EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60);
    EXPECT_TRUE(black[0] < 40 && black[1] < 40 && black[2] < 40);
}

TEST_F(RecordingX11, RegionAcrossTwoDisplaysOrTooThin) {
    char msg[2048] = {};
    // h starts non-null so the check below shows that a failed start clears it.
    quilmark_recording* h = reinterpret_cast<quilmark_recording*>(1);
    const fs::path file = root_ / "x.mov";
    // x from 1800 to 2100 crosses x = 1920, where the right display begins in the tests below.
    EXPECT_EQ(quilmark_record_start(1800, 100, 300, 200, file.c_str(), false, false, false, &h, msg, sizeof msg), 1);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(msg, "请在同一块已连接的屏幕内选择录屏区域");
    // A region 1 pixel wide is refused with its own message.
    EXPECT_EQ(quilmark_record_start(10, 10, 1, 100, file.c_str(), false, false, false, &h, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "录屏必须在后台线程运行且选区尺寸有效");

}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Only the name pointer is kept, so the name must outlive the object; the literals used here
    // do. The old value, if any, is copied.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // Puts back the old value, or removes the variable if it had none.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(RecordingX11, NoSoundServerSaysSoPlainly) {
    // A socket path that does not exist, so no sound server can answer.
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse");
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    const fs::path file = root_ / "x.mov";
    // System audio: nothing answers; without it the recording works.
    EXPECT_EQ(quilmark_record_start(10, 10, 100, 100, file.c_str(), true, false, false, &h, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "Ningún servidor de sonido responde. Sin «Audio del sistema» sí se puede grabar.");
    // The microphone: no permission to speak of.
    EXPECT_EQ(quilmark_record_start(10, 10, 100, 100, file.c_str(), false, true, false, &h, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "No hay micrófono disponible: ningún servidor de sonido responde o no ofrece entrada de audio.");
    // With neither audio source the same region records.
    ASSERT_EQ(quilmark_record_start(10, 10, 100, 100, file.c_str(), false, false, false, &h, msg, sizeof msg), 0)
        << msg;
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    quilmark_record_release(h);
}

// Points times two give pixels: (1060, 75) is (2120, 150) = (1920 + 200, 150), and 160x120 is
// 320x240.
TEST_F(RecordingX11, RegionInPointsAtScaleTwoRecordsItsPixels) {
    // The pattern on the right display; at scale 2 its 320x240 pixels are
    // 160x120 points from (1060, 75).
    PatternWindow pattern(false, 1920 + 200, 150);
    ScopedEnv scale("GDK_SCALE", "2");
    const fs::path file = root_ / "scaled.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    ASSERT_EQ(quilmark_record_start(1060, 75, 160, 120, file.c_str(), false, false, false, &h, msg, sizeof msg), 0)
        << msg;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    quilmark_record_release(h);
    const auto movie = test_support::read_movie(file);
    ASSERT_FALSE(movie.frames.empty());
    const auto& f = movie.frames.front();
    ASSERT_EQ(f.width, kW);
    ASSERT_EQ(f.height, kH);
    // Every pixel: the red strip on top, black below.
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const unsigned char* p = f.at(x, y);
            const bool strip = y < kStrip;
            // The two rows where the strip meets the black are skipped.
            const bool near_edge = y == kStrip - 1 || y == kStrip;  // chroma is shared by row pairs
            if (near_edge) continue;
            const bool ok = strip ? (p[0] > 200 && p[1] < 60 && p[2] < 60) : (p[0] < 40 && p[1] < 40 && p[2] < 40);
            if (!ok) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// The file is copied while the recording runs, and the copy must already play.
TEST_F(RecordingX11, WhatIsRecordedReachesTheFileWhileRecording) {
    // A process that dies mid-recording leaves a playable file: its
    // fragments are on disk within about a second.
    PatternWindow pattern(true);
    play_tone();
    const fs::path file = root_ / "live.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    ASSERT_EQ(quilmark_record_start(kX, kY, kW, kH, file.c_str(), true, false, false, &h, msg, sizeof msg), 0) << msg;
    const auto started = Clock::now();
    std::this_thread::sleep_for(4s);
    const fs::path copy = root_ / "copy.mov";
    // The copy holds only what had reached the disk by now.
    fs::copy_file(file, copy);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Status 0 means the recording is still running.
    EXPECT_EQ(quilmark_record_status(h, msg, sizeof msg), 0) << msg;
    const auto movie = test_support::read_movie(copy);
    ASSERT_TRUE(movie.opened);
    ASSERT_FALSE(movie.frames.empty());
    // After about 4 s the copy must reach past elapsed - 2, about 2 s.
    EXPECT_GT(movie.frames.back().time, elapsed - 2.0);
    EXPECT_EQ(movie.audio_tracks, 1);
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    quilmark_record_release(h);
}

TEST_F(RecordingX11, DisplayRemovedWhileRecordingEndsWithWhatWasRecorded) {
    PatternWindow pattern(true, 1920 + 200, 150);
    const fs::path file = root_ / "gone.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    ASSERT_EQ(quilmark_record_start(1920 + 200, 150, kW, kH, file.c_str(), false, false, false, &h, msg, sizeof msg), 0)
        << msg;
    std::this_thread::sleep_for(1500ms);
    // Removes the RIGHT monitor, the one the pattern and the region are on.
    ASSERT_EQ(std::system("xrandr --delmonitor RIGHT >/dev/null"), 0);
    const auto deadline = Clock::now() + 10s;
    int32_t running = 0;
    // Polls every 50 ms, for up to 10 s, until the status leaves 0.
    while ((running = quilmark_record_status(h, msg, sizeof msg)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // The monitor is restored before any check, so a failure does not leave it missing for later
    // tests; whether that worked is asserted only after the release.
    const int restored = std::system("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null");
    EXPECT_EQ(running, 1);
    EXPECT_STREQ(msg, "La pantalla que se grababa se ha desconectado; lo grabado hasta entonces se conserva.");
    // The session has already ended, so stop's result is not checked.
    quilmark_record_stop(h, msg, sizeof msg);
    quilmark_record_release(h);
    ASSERT_EQ(restored, 0);
    const auto movie = test_support::read_movie(file);
    ASSERT_TRUE(movie.opened);
    EXPECT_GT(movie.frames.size(), 20u);
}

using test_support::StoppedSoundServer;

TEST_F(RecordingX11, AnXServerThatStopsAnsweringBoundsTheStartAndSaysWhatWasMissing) {
    const fs::path file = root_ / "stuck.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    const auto at = Clock::now();
    int32_t started = -1;
    {
        test_support::StoppedXServer stuck;
        ASSERT_TRUE(stuck.stopped());
        // The start is made while stuck reports the server stopped; leaving the block ends stuck
        // before the checks.
        started = quilmark_record_start(kX, kY, kW, kH, file.c_str(), false, false, false, &h, msg, sizeof msg);
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(h, nullptr);
    // The start must give up within 25 s, above the 20 s named in its message.
    EXPECT_LT(Clock::now() - at, 25s);
    EXPECT_STREQ(msg,
                 "La grabación no ha empezado: en 20 s no ha llegado ninguna imagen de la pantalla. Vuelve a intentarlo.");
    // The abandoned recording lets go of the server once it answers again.
    std::this_thread::sleep_for(1s);
}

TEST_F(RecordingX11, SilentSoundServerBoundsStopAndStart) {
    PatternWindow pattern(true);
    const fs::path file = root_ / "silent.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    ASSERT_EQ(quilmark_record_start(kX, kY, kW, kH, file.c_str(), true, false, false, &h, msg, sizeof msg), 0) << msg;
    std::this_thread::sleep_for(2s);
    // The sound server stops 2 s in, and the recording goes on for 1.5 s more.
    StoppedSoundServer silent;
    ASSERT_TRUE(silent.stopped());
    std::this_thread::sleep_for(1500ms);
    auto at = Clock::now();
    int32_t stopped = -1;
    // Stop runs on another thread so that status can be asked while stop is still busy.
    std::thread stopper([&] { stopped = quilmark_record_stop(h, msg, sizeof msg); });
    // Meanwhile the stop is under way, which is no failure.
    std::this_thread::sleep_for(1s);
    char during[2048] = {};
    EXPECT_EQ(quilmark_record_status(h, during, sizeof during), 0) << during;
    stopper.join();
    // Stop fails, yet returns within the same 25 s bound.
    EXPECT_EQ(stopped, 1);
    EXPECT_LT(Clock::now() - at, 25s);
    EXPECT_STREQ(msg, "录屏封装超时，临时分段已保留");
    quilmark_record_release(h);
    // What was recorded is in the file, the picture up to the stop: 2 s
    // with the sound server, 1.5 s without it.
    const auto movie = test_support::read_movie(file);
    ASSERT_TRUE(movie.opened);
    ASSERT_FALSE(movie.frames.empty());
    // 2 s + 1.5 s of picture, so the last frame lies beyond 3 s.
    EXPECT_GT(movie.frames.back().time, 3.0);

    // Opening the sound is bounded the same way.
    at = Clock::now();
    // The sound server is still stopped, since silent is in scope until the test ends.
    EXPECT_EQ(quilmark_record_start(kX, kY, kW, kH, (root_ / "b.mov").c_str(), true, false, false, &h, msg, sizeof msg),
              1);
    EXPECT_LT(Clock::now() - at, 25s);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(msg, "Ningún servidor de sonido responde. Sin «Audio del sistema» sí se puede grabar.");
}


// The first frame of `file`, scaled down to width x height, as RGB.
std::vector<unsigned char> first_frame_scaled(const fs::path& file, int width, int height) {
    // One frame, scaled with nearest-neighbour sampling, sent to standard output as raw RGB;
    // timeout ends an ffmpeg that hangs.
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -i '" + file.string() + "' -frames:v 1 -vf scale=" +
                            std::to_string(width) + ":" + std::to_string(height) +
                            ":flags=neighbor -f rawvideo -pix_fmt rgb24 -";
    std::vector<unsigned char> out;
    // If popen fails the result stays empty, which the caller's size check catches.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        unsigned char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        ::pclose(p);
    }
    return out;
}

TEST_F(RecordingX11, AWholeFourKScreenStartsWithItsOwnPictureAndNothingOfTheWarmUp) {
    // Above 3 megapixels the encoder is warmed up with flat pictures before
    // the movie starts: none of them may reach the file, and the movie's
    // first frame is a key frame holding the screen's picture.
    test_support::OwnXServer server("3840x2160x24");
    // The pattern window is drawn on this 3840x2160 server.
    ASSERT_TRUE(server.ready());
    PatternWindow pattern(true, 1600, 900);
    const fs::path file = root_ / "uhd.mov";
    char msg[2048] = {};
    quilmark_recording* h = nullptr;
    ASSERT_EQ(quilmark_record_start(0, 0, 3840, 2160, file.c_str(), false, false, false, &h, msg, sizeof msg), 0)
        << msg;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(quilmark_record_stop(h, msg, sizeof msg), 0) << msg;
    quilmark_record_release(h);

    const auto movie = test_support::read_movie(file, false);
    ASSERT_TRUE(movie.opened);
    ASSERT_GT(movie.frames.size(), 10u);
    EXPECT_EQ(movie.frames.front().width, 3840);
    // A first frame in [0, 0.5) s means the warm-up pictures did not come before it.
    EXPECT_GE(movie.frames.front().time, 0.0);
    EXPECT_LT(movie.frames.front().time, 0.5);
    // Frame times must rise strictly, with no repeated or reordered frames.
    for (size_t i = 1; i < movie.frames.size(); ++i) ASSERT_GT(movie.frames[i].time, movie.frames[i - 1].time) << i;
    EXPECT_LT(movie.frames.back().time, 3.0);

    const std::string keys = test_support::command_output(
        "timeout 60 ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
        file.string() + "'");
    // ffprobe prints one key_frame flag per line, so the output must begin "1" and a newline.
    EXPECT_EQ(keys.substr(0, 2), "1\n") << "the first frame is no key frame";

    // A tenth of the size: the pattern's red strip, on the black of its
    // window, over the black root window; a flat grey picture has none of it.
    const auto small = first_frame_scaled(file, 384, 216);
    ASSERT_EQ(small.size(), size_t(384 * 216 * 3));
    // Pixel (175, 91) of the tenth-size frame is (1750, 910) at full size: inside the window
    // spanning 1600 to 1920, and within the strip's rows 900 to 919.
    const unsigned char* strip = &small[(size_t(91) * 384 + 175) * 3];
    EXPECT_GT(strip[0], 150);
    EXPECT_LT(strip[1], 80);
    EXPECT_LT(strip[2], 80);
}

}  // namespace
}  // namespace quilmark::recording

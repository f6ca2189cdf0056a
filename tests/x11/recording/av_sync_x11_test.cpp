// Sound and picture stay together across a pause: a click track plays into
// the harness's sound server while a window flashes white at each click, both
// on the click track's own playback clock; the recording is paused and
// resumed through the real bridge, joined by the real tools program, and in
// the saved movie every flash is compared with its click.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>
#include <vector>

#include "test_support/movie_reader.hpp"
#include "test_support/recording_run.hpp"
#include "owned_process/owned_process.hpp"
#include "paths/paths.hpp"
#include "recording/recorder.hpp"

// Xlib last: its macros (Status, None) clash with names above.
#include <X11/Xlib.h>
#undef Status
#undef None

namespace quilmark::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordingRun;
using test_support::ToolsHost;

constexpr int kX = 200, kY = 150, kW = 320, kH = 240;
constexpr int kRate = 48000;
// A click every 470 ms (off the 33 ms frame grid, so flashes fall at every
// phase of it): 10 ms of 1 kHz at half scale.
constexpr int64_t kPeriod = kRate * 470 / 1000;
constexpr int64_t kFirstClick = kRate / 2;
constexpr int kClickSamples = kRate / 100;
constexpr auto kFlashHold = 120ms;
constexpr double kTolerance = 0.040;

float click_track(int64_t n) {
    if (n < kFirstClick) return 0.0f;
    const int64_t in = (n - kFirstClick) % kPeriod;
    if (in >= kClickSamples) return 0.0f;
    return 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(in) / kRate));
}

// Plays the click track into the default sink in 10 ms writes and tells,
// from the server's playback latency after each write, when its first
// sample was heard. The answer follows the latest writes, so that a stall
// of the stream (which delays every later sample) moves it too.
class ClickPlayer {
public:
    ClickPlayer() {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(100000, &format));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int err = 0;
        stream_ = pa_simple_new(nullptr, "quilmark-test", PA_STREAM_PLAYBACK, nullptr, "clicks", &format, nullptr,
                                &attr, &err);
        if (!stream_) {
            error_ = pa_strerror(err);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ClickPlayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    const std::string& error() const { return error_; }

    // When sample 0 was heard, from the last 20 timed writes (200 ms of
    // playback); waits for them at first.
    std::optional<Clock::time_point> start(std::chrono::milliseconds within) {
        constexpr size_t kRecent = 20;
        std::unique_lock l(mu_);
        if (!cv_.wait_for(l, within, [&] { return estimates_.size() >= kRecent; })) return std::nullopt;
        std::vector<int64_t> sorted(estimates_.end() - kRecent, estimates_.end());
        std::nth_element(sorted.begin(), sorted.begin() + kRecent / 2, sorted.end());
        return Clock::time_point(Clock::duration(sorted[kRecent / 2]));
    }

private:
    void run() {
        constexpr int kChunk = kRate / 100;
        std::vector<float> chunk(size_t(kChunk) * 2);
        int64_t written = 0;
        while (!stop_) {
            for (int i = 0; i < kChunk; ++i) chunk[size_t(i) * 2] = chunk[size_t(i) * 2 + 1] = click_track(written + i);
            int err = 0;
            if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), &err) < 0) return;
            written += kChunk;
            const pa_usec_t latency = pa_simple_get_latency(stream_, &err);
            const auto now = Clock::now();
            if (err != 0 || written < kRate / 4) continue;  // let the stream settle first
            // The last sample written is heard after the latency.
            const auto heard0 = now + std::chrono::microseconds(latency) -
                                std::chrono::microseconds(written * 1000000 / kRate);
            std::lock_guard l(mu_);
            estimates_.push_back(heard0.time_since_epoch().count());
            cv_.notify_all();
        }
    }

    pa_simple* stream_ = nullptr;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int64_t> estimates_;
    std::thread thread_;
};

// A black window over the recorded region that turns white for a moment at
// each click's playback time.
class FlashWindow {
public:
    explicit FlashWindow(ClickPlayer& player) : player_(player) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        const int screen = DefaultScreen(d_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d_, screen);
        w_ = XCreateWindow(d_, RootWindow(d_, screen), kX, kY, kW, kH, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        gc_ = XCreateGC(d_, w_, 0, nullptr);
        XMapRaised(d_, w_);
        fill(0x000000);
        thread_ = std::thread([this] { run(); });
    }
    ~FlashWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (!d_) return;
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool shown() const { return d_ != nullptr; }

private:
    void fill(unsigned long colour) {
        XSetForeground(d_, gc_, colour);
        XFillRectangle(d_, w_, gc_, 0, 0, kW, kH);
        XSync(d_, False);
    }
    void run() {
        auto click_time = [&](int64_t k) -> std::optional<Clock::time_point> {
            const auto heard0 = player_.start(1s);
            if (!heard0) return std::nullopt;
            return *heard0 + std::chrono::microseconds((kFirstClick + k * kPeriod) * 1000000 / kRate);
        };
        for (int64_t k = 0; !stop_; ++k) {
            auto at = click_time(k);
            if (!at) return;
            if (*at < Clock::now()) continue;  // clicks already heard before the window was up
            // Asked again just before the click, for the latest playback timing.
            std::this_thread::sleep_until(*at - 30ms);
            at = click_time(k);
            if (!at) return;
            std::this_thread::sleep_until(*at);
            fill(0xffffff);
            std::this_thread::sleep_until(*at + kFlashHold);
            fill(0x000000);
        }
    }
    ClickPlayer& player_;
    Display* d_ = nullptr;
    Window w_ = 0;
    GC gc_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A flash in the movie: the frames just before and at its first white frame.
struct Flash {
    double before = 0, at = 0;
};

std::vector<Flash> flashes(const test_support::Movie& movie) {
    std::vector<Flash> out;
    bool white = false;
    for (size_t i = 0; i < movie.frames.size(); ++i) {
        const unsigned char* p = movie.frames[i].at(kW / 2, kH / 2);
        const bool now = p[0] > 128 && p[1] > 128 && p[2] > 128;
        if (now && !white && i > 0) out.push_back({movie.frames[i - 1].time, movie.frames[i].time});
        white = now;
    }
    return out;
}

// Onsets of the clicks in the sound, at the times the movie gives its
// samples: the first loud sample after a quiet stretch.
std::vector<double> clicks(const test_support::Movie& movie) {
    std::vector<double> out;
    double last = -1e9;
    for (size_t i = 0; i < movie.audio.size(); ++i) {
        const double t = movie.audio_time(i);
        if (std::abs(movie.audio[i]) > 0.1f) {
            if (t - last > 0.2) out.push_back(t);
            last = t;
        }
    }
    return out;
}

TEST(RecordingAvSync, FlashesAndClicksStayTogetherInBothSegments) {
    auto dir = paths::make_unique_temp_dir("qm-av-sync-");
    ASSERT_TRUE(dir);
    const fs::path root = *dir;
    struct Removal {
        fs::path path;
        ~Removal() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removal{root};

    ClickPlayer player;
    ASSERT_TRUE(player.error().empty()) << player.error();
    ASSERT_TRUE(player.start(10s));
    FlashWindow window(player);
    ASSERT_TRUE(window.shown());

    ToolsHost host(QM_TOOLS_PROGRAM);
    RecordingRun run(host, root / "recordings" / "r1" / "capture.mp4", root / "saved", Rect{kX, kY, kW, kH});
    // Two segments of about 4 s with a pause of 1.5 s between them.
    EXPECT_TRUE(run.wait_phase("recording"));
    const auto first_started = Clock::now();
    std::this_thread::sleep_for(4s);
    run.send("pause");
    const double first_length = std::chrono::duration<double>(Clock::now() - first_started).count();
    EXPECT_TRUE(run.wait_phase("paused"));
    std::this_thread::sleep_for(1500ms);
    run.send("resume");
    EXPECT_TRUE(run.wait_phase("recording"));
    std::this_thread::sleep_for(4s);
    run.send("stop");
    run.join();

    const auto status = *run.slot().status_snapshot();
    ASSERT_EQ(status.phase, RecordingPhase::Saved) << status.error.value_or("");
    ASSERT_TRUE(status.path);
    const auto movie = test_support::read_movie(*status.path);
    ASSERT_TRUE(movie.opened);
    ASSERT_EQ(movie.audio_tracks, 1);
    const auto seen = flashes(movie);
    const auto heard = clicks(movie);

    // Each flash with the nearest click. The flash lies between the frame
    // before it and its first white frame, so the offset lies in that range
    // less the click's time; with frames 33 ms apart and clicks 470 ms apart
    // the flashes fall at every phase of the frame grid, and the mean of the
    // ranges' midpoints over a segment is its offset. Around the join a
    // flash may lose its click to the pause, so pairs within 0.3 s of it are
    // left out.
    std::vector<double> offsets[2];
    for (const auto& f : seen) {
        if (std::abs(f.at - first_length) < 0.3) continue;
        const auto nearest = std::min_element(heard.begin(), heard.end(), [&](double a, double b) {
            return std::abs(a - f.at) < std::abs(b - f.at);
        });
        ASSERT_NE(nearest, heard.end());
        const double lo = f.before - *nearest, hi = f.at - *nearest;
        EXPECT_TRUE(lo < kTolerance && hi > -kTolerance)
            << "flash between " << f.before << " and " << f.at << " s, click at " << *nearest << " s";
        offsets[f.at < first_length ? 0 : 1].push_back((lo + hi) / 2);
    }
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s == 0 ? "before the pause" : "after the pause");
        ASSERT_GE(offsets[s].size(), 5u);
        double sum = 0;
        std::string all;
        for (double o : offsets[s]) {
            sum += o;
            all += std::to_string(std::lround(o * 1000)) + " ";
        }
        const double mean = sum / double(offsets[s].size());
        EXPECT_LT(std::abs(mean), kTolerance) << "mean offset " << mean * 1000 << " ms; each (ms): " << all;
        std::printf("offsets (ms) %s: %s(mean %.1f)\n", s == 0 ? "before the pause" : "after the pause", all.c_str(),
                    mean * 1000);
    }
}

}  // namespace
}  // namespace quilmark::recording

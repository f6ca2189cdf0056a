#pragma once
// One recording of the recording bridge: its state, threads and the types they share.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pulse/simple.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "band_pool.hpp"
#include "bridge_geometry.hpp"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {

namespace geom = quilmark::capture_bridge;

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kChannels = 2;

constexpr const char* kNoSoundServer =
    "Ningún servidor de sonido responde. Sin «Audio del sistema» sí se puede grabar.";
// Converted pictures waiting for the encoder, about 0.4 s of them, for the
// moments it falls behind (a key frame, a fragment written out). When every
// one is taken the grab skips its turn instead of queueing more.
constexpr size_t kQueuedFrames = 12;
constexpr size_t kNoFrame = size_t(-1);

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The grabbed picture: an XImage in its own shared memory segment (or one
// made by XGetImage when shared memory is missing).
struct GrabSlot {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shm_attached = false;
};

struct AudioTrack {
    const char* thread_name = "";
    std::string device;  // empty: the default source
    pa_simple* source = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    std::thread thread;
    AudioTimeline timeline{kRate / 5};
    std::vector<float> fifo;  // interleaved, not yet encoded
    int64_t fifo_pts = 0;     // timeline position of fifo's first sample
    bool fifo_started = false;
};

void name_thread(const char* name);

// The displays as the server lists them now, with their bounds in points.
std::optional<std::vector<geom::DisplayGeom>> read_displays(Display* dpy);

// One recording. Its own thread (the life thread) sets it up, waits for the
// stop and finishes the movie; the caller only waits, each wait bounded, so
// that a sound server or X server that stops answering cannot hold it. The
// life thread keeps the object alive until the movie is finished, even when
// the caller has given it back long before.
class NativeRecording : public std::enable_shared_from_this<NativeRecording> {
public:
    ~NativeRecording() { cleanup(); }

    struct Request {
        double x = 0, y = 0, w = 0, h = 0;
        std::string path;
        bool system_audio = false, microphone = false, cursor = false;
    };
    // Starts the life thread.
    void launch(Request request);
    // Waits up to 20 s for the first frame or a failure; false on timeout.
    bool wait_ready();
    // What a start that timed out was waiting for.
    std::string start_timeout_text();
    std::optional<std::string> status();
    // Asks for the stop without waiting.
    void request_stop();
    // Stops once and waits up to 20 s for the movie; the failure, if any.
    std::optional<std::string> stop();

private:
    void live(const Request& request);
    // Sets everything up; the failure text when it cannot.
    std::optional<std::string> open(const Request& request);
    void run();
    void finish();
    void stopping_locked();
    // Whether the recorded region still lies on one display, asked on `dpy`.
    bool display_present(Display* dpy);
    // Until the stop, looks for the recorded display every half second on
    // a connection of its own, so that the grab never waits for the answer.
    void watch_displays();
    void fail(const std::string& text);
    bool stopping() {
        std::lock_guard l(mu_);
        return stopping_;
    }
    void video_loop();
    void encode_loop();
    void audio_loop(AudioTrack& track);
    bool make_slot(bool shm);
    void release_slot();
    bool make_frames();
    bool grab();
    void composite_cursor(uint8_t* bgra, int stride);
    // The grabbed picture into a frame of the movie's size.
    void convert(AVFrame* frame);
    // For a large picture, runs flat pictures, timed before the movie's
    // start and never written, through the video encoder until it has taken
    // all its memory; false when the encoder refuses them.
    bool warm_encoder();
    bool write_packets(AVCodecContext* enc, AVStream* st);
    bool encode_audio_block(AudioTrack& track, bool flush);
    std::optional<std::string> finalize();
    void cleanup();

    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_signalled_ = false;
    bool stopping_ = false;
    bool completed_ = false;
    bool opening_sound_ = false;  // the life thread waits for the sound server
    std::optional<Clock::time_point> stop_at_;
    std::optional<std::string> failure_;
    std::optional<Clock::time_point> t0_;
    size_t flowing_ = 0;  // sound sources that have delivered a block

    // X11 (used by the video thread only once running).
    Display* dpy_ = nullptr;
    Display* watch_dpy_ = nullptr;  // the life thread's, for watch_displays
    bool use_shm_ = false;
    bool xfixes_ = false;
    bool cursor_ = false;
    int px_ = 0, py_ = 0, pw_ = 0, ph_ = 0;
    Size out_{};

    // Encoding.
    std::mutex mux_mu_;
    AVFormatContext* fmt_ = nullptr;
    bool header_written_ = false;
    AVCodecContext* venc_ = nullptr;
    AVStream* vst_ = nullptr;
    SwsContext* sws_ = nullptr;  // only when the fast conversion does not fit
    std::unique_ptr<BandPool> bands_;
    int band_count_ = 1;
    std::vector<std::unique_ptr<AudioTrack>> audio_;

    std::thread video_thread_, encode_thread_;
    GrabSlot slot_;  // grabbed into and converted from by the video thread
    // The frame ring: frames free to convert into, and converted ones in order.
    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::vector<FramePtr> frames_;
    std::deque<size_t> free_frames_, queued_;
    bool queue_closed_ = false;
    int64_t queued_pts_ = -1;        // the last frame queued (video thread)
    size_t last_frame_ = kNoFrame;   // the last frame sent, kept for the end (encode thread)
    int64_t last_pts_ = -1;
};

}  // namespace quilmark::recording_bridge

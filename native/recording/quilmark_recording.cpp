// The recording bridge on Linux: the region's pixels from X11 shared memory
// (with the cursor from XFixes when asked) at up to 30 frames per second,
// H.264 through libx264, system audio from the default sink's monitor and the
// microphone from the default source (PulseAudio), each as an AAC track, all
// into one QuickTime movie. Every stream is timed on the monotonic clock from
// the first video frame.
#include "quilmark_recording.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "band_pool.hpp"
#include "bridge_geometry.hpp"
#include "bgra_to_i420.hpp"
#include "quilmark_capture.h"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 30);
constexpr auto kWait = std::chrono::seconds(20);
// How often the video thread checks that the recorded display is still there.
constexpr auto kDisplayCheck = std::chrono::milliseconds(500);
// A fragment of the movie reaches the file at least once a second (and the
// muxer holds no packet back for longer waiting for a stalled track), so
// that a process that dies leaves everything up to its last second playable.
constexpr const char* kFragmentMicros = "1000000";
constexpr int64_t kMaxInterleaveMicros = 1000000;

constexpr const char* kNoSoundServer =
    "Ningún servidor de sonido responde. Sin «Audio del sistema» sí se puede grabar.";
constexpr const char* kNoMicrophone =
    "No hay micrófono disponible: ningún servidor de sonido responde o no ofrece entrada de audio.";
constexpr const char* kDisplayGone =
    "La pantalla que se grababa se ha desconectado; lo grabado hasta entonces se conserva.";
constexpr const char* kStartTimeout = "录屏启动超时，请检查屏幕录制权限后重试";
constexpr const char* kStopTimeout = "录屏封装超时，临时分段已保留";

// Failures of the sound library that mean no server answers.
bool no_server(int err) {
    return err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_CONNECTIONTERMINATED || err == PA_ERR_TIMEOUT ||
           err == PA_ERR_INVALIDSERVER || err == PA_ERR_ACCESS || err == PA_ERR_PROTOCOL;
}
// Converted pictures waiting for the encoder, about 0.4 s of them: libx264
// runs below 30 frames per second for its first second at 3840x2160 while it
// faults its own buffers in, and catches up after. When every one is taken
// the grab skips its turn instead of queueing more.
constexpr size_t kQueuedFrames = 12;
constexpr size_t kNoFrame = size_t(-1);
// Pixels per conversion band: a 1920x1080 picture is two bands, 3840x2160 four.
constexpr size_t kPixelsPerBand = 1u << 20;
constexpr int kMaxBands = 4;
// libx264 picks 1.5 frame threads per core by itself, and every frame thread
// keeps more pictures in flight, each first touched (cleared by the kernel)
// while the encoder fills up, and each one adds work of its own: one thread
// per megapixel keeps 30 frames per second with room to spare.
int encoder_threads(Size out) {
    const size_t pixels = size_t(out.width) * size_t(out.height);
    const int cores = int(std::max(2u, std::thread::hardware_concurrency()));
    return int(std::clamp<size_t>((pixels + (1u << 20) - 1) >> 20, 2, size_t(std::min(cores, 8))));
}
// The libx264 preset; the benchmark compares against the same one.
constexpr const char* kPreset = "veryfast";

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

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

}  // namespace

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
    bool display_present();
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

namespace {

namespace geom = quilmark::capture_bridge;

// The displays as the server lists them now, with their bounds in points.
std::optional<std::vector<geom::DisplayGeom>> read_displays(Display* dpy) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (!monitors) return std::nullopt;
    std::vector<geom::RawMonitor> raw;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        raw.push_back(geom::RawMonitor{uint32_t(m.name), geom::PixelRect{m.x, m.y, m.width, m.height},
                                       m.primary != 0, 0});
    }
    XRRFreeMonitors(monitors);
    return geom::displays_from_monitors(raw, geom::desktop_scale(std::getenv("GDK_SCALE")));
}

// The pixels of a region given in points, on the display that holds it.
std::optional<std::string> find_pixels(Display* dpy, double x, double y, double w, double h, int& px, int& py,
                                       int& pw, int& ph) {
    auto displays = read_displays(dpy);
    if (!displays) return std::string("无法读取屏幕信息");
    const geom::CapturePlan plan = geom::plan_capture(*displays, geom::PointRect{x, y, w, h});
    if (plan.status == geom::PlanStatus::NoDisplay) return std::string("请在同一块已连接的屏幕内选择录屏区域");
    if (plan.status == geom::PlanStatus::Invalid) return std::string("录屏区域尺寸无效或过大");
    px = int(plan.source.x);
    py = int(plan.source.y);
    pw = int(plan.source.width);
    ph = int(plan.source.height);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> NativeRecording::open(const Request& request) {
    const std::string& path = request.path;
    const bool system_audio = request.system_audio, microphone = request.microphone, cursor = request.cursor;
    if (microphone && quilmark_microphone_status() != 3) return std::string(kNoMicrophone);
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return std::string("无法读取屏幕信息");
    if (auto err = find_pixels(dpy_, request.x, request.y, request.w, request.h, px_, py_, pw_, ph_)) return err;
    if (pw_ < 2 || ph_ < 2) return std::string("录屏区域尺寸无效或过大");
    // The monitor list may be wider than the root window's own size.
    XWindowAttributes root{};
    XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &root);
    if (px_ < 0 || py_ < 0 || px_ + pw_ > root.width || py_ + ph_ > root.height)
        return std::string("请在同一块已连接的屏幕内选择录屏区域");
    out_ = output_size(uint32_t(pw_), uint32_t(ph_));
    cursor_ = cursor;
    int ev = 0, er = 0;
    xfixes_ = cursor && XFixesQueryExtension(dpy_, &ev, &er);

    // Shared memory when the server offers it (it may refuse to attach, as
    // a remote one does), else plain XGetImage.
    use_shm_ = XShmQueryExtension(dpy_) && make_slot(true);
    if (!use_shm_) {
        release_slot();
        if (!make_slot(false)) return std::string("无法读取屏幕信息");
    }

    // The movie.
    int r = avformat_alloc_output_context2(&fmt_, nullptr, "mov", path.c_str());
    if (r < 0 || !fmt_) return std::string("无法开始写入录屏文件");
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) return std::string("所选录屏尺寸不支持 H.264 编码");
    vst_ = avformat_new_stream(fmt_, nullptr);
    venc_ = avcodec_alloc_context3(h264);
    if (!vst_ || !venc_) return std::string("所选录屏尺寸不支持 H.264 编码");
    venc_->width = int(out_.width);
    venc_->height = int(out_.height);
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    venc_->time_base = AVRational{1, 1000};
    venc_->framerate = AVRational{30, 1};
    venc_->gop_size = 30;  // a key frame, and so a fragment, every second
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc_->priv_data, "preset", kPreset, 0);
    venc_->thread_count = encoder_threads(out_);
    if (avcodec_open2(venc_, h264, nullptr) < 0) return std::string("所选录屏尺寸不支持 H.264 编码");
    avcodec_parameters_from_context(vst_->codecpar, venc_);
    vst_->time_base = venc_->time_base;

    auto add_audio = [&](const char* thread_name, std::string device) -> std::optional<std::string> {
        auto track = std::make_unique<AudioTrack>();
        track->thread_name = thread_name;
        track->device = std::move(device);
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        track->stream = aac ? avformat_new_stream(fmt_, nullptr) : nullptr;
        track->enc = aac ? avcodec_alloc_context3(aac) : nullptr;
        if (!track->stream || !track->enc) return std::string("无法创建录屏音轨");
        track->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        track->enc->sample_rate = kRate;
        track->enc->bit_rate = 128000;
        track->enc->time_base = AVRational{1, kRate};
        av_channel_layout_default(&track->enc->ch_layout, kChannels);
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) track->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(track->enc, aac, nullptr) < 0) return std::string("无法创建录屏音轨");
        avcodec_parameters_from_context(track->stream->codecpar, track->enc);
        track->stream->time_base = track->enc->time_base;
        audio_.push_back(std::move(track));
        return std::nullopt;
    };
    if (system_audio)
        if (auto err = add_audio("qm-rec-system", "@DEFAULT_MONITOR@")) return err;
    if (microphone)
        if (auto err = add_audio("qm-rec-mic", "")) return err;

    if (!(fmt_->oformat->flags & AVFMT_NOFILE)) {
        r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) return av_text(r);
    }
    // A fragmented movie: each fragment is complete on disk once written,
    // and every write goes to the file at once.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicros, 0);
    fmt_->flush_packets = 1;
    fmt_->max_interleave_delta = kMaxInterleaveMicros;
    r = avformat_write_header(fmt_, &options);
    av_dict_free(&options);
    if (r < 0) return std::string("无法开始写入录屏文件");
    header_written_ = true;

    // The sound sources, with 20 ms fragments so that reads do not lag.
    for (auto& track : audio_) {
        pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(20000, &format));
        int err = 0;
        const bool is_mic = track->device.empty();
        // A server that stopped answering holds this call: the caller's wait
        // for the first frame bounds it.
        {
            std::lock_guard l(mu_);
            if (stopping_) return std::string(kNoSoundServer);
            opening_sound_ = true;
        }
        track->source = pa_simple_new(nullptr, "quilmark", PA_STREAM_RECORD,
                                      is_mic ? nullptr : track->device.c_str(),
                                      is_mic ? "microphone" : "system audio", &format, nullptr, &attr, &err);
        {
            std::lock_guard l(mu_);
            opening_sound_ = false;
        }
        if (!track->source) {
            if (is_mic) return std::string(no_server(err) ? kNoMicrophone : "没有可用的麦克风输入设备");
            return no_server(err) ? std::string(kNoSoundServer) : std::string(pa_strerror(err));
        }
    }

    // X11 gives 32-bit pixels with blue in the lowest byte: converted in
    // bands on several threads right after each grab. Anything
    // else (another pixel layout, a movie smaller than the region) goes
    // through libswscale.
    const XImage* probe = slot_.image;
    const bool bgra = probe && probe->bits_per_pixel == 32 && probe->byte_order == LSBFirst &&
                      probe->red_mask == 0xff0000 && probe->green_mask == 0xff00 && probe->blue_mask == 0xff;
    if (bgra && uint32_t(pw_) == out_.width && uint32_t(ph_) == out_.height) {
        band_count_ = int(std::clamp<size_t>(size_t(pw_) * size_t(ph_) / kPixelsPerBand, 1, kMaxBands));
        if (band_count_ > 1) bands_ = std::make_unique<BandPool>(band_count_ - 1, "qm-rec-convert");
    } else {
        sws_ = sws_getContext(pw_, ph_, AV_PIX_FMT_BGR0, int(out_.width), int(out_.height), AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) return std::string("所选录屏尺寸不支持 H.264 编码");
    }
    if (!make_frames()) return std::string("无法开始写入录屏文件");
    return std::nullopt;
}

void NativeRecording::run() {
    encode_thread_ = std::thread([this] { encode_loop(); });
    for (auto& track : audio_) {
        AudioTrack* t = track.get();
        t->thread = std::thread([this, t] { audio_loop(*t); });
    }
    // A sound source delivers its first block a while after it is opened:
    // the picture starts once every source flows, so that the sound is there
    // from the first frame on.
    {
        std::unique_lock l(mu_);
        cv_.wait_for(l, std::chrono::seconds(2), [&] { return stopping_ || flowing_ >= audio_.size(); });
    }
    video_thread_ = std::thread([this] { video_loop(); });
}

void NativeRecording::launch(Request request) {
    std::thread([self = shared_from_this(), request = std::move(request)] { self->live(request); }).detach();
}

void NativeRecording::live(const Request& request) {
    name_thread("qm-rec-life");
    if (auto err = open(request)) fail(*err);
    else run();
    {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return stopping_; });
    }
    finish();
}

void NativeRecording::stopping_locked() {
    if (!stopping_) stop_at_ = Clock::now();
    stopping_ = true;
    ready_signalled_ = true;
    cv_.notify_all();
}

void NativeRecording::fail(const std::string& text) {
    std::lock_guard l(mu_);
    if (!failure_) failure_ = text;
    stopping_locked();
}

void NativeRecording::request_stop() {
    std::lock_guard l(mu_);
    stopping_locked();
}

std::optional<std::string> NativeRecording::stop() {
    std::unique_lock l(mu_);
    stopping_locked();
    if (!cv_.wait_for(l, kWait, [&] { return completed_; })) return std::string(kStopTimeout);
    return failure_;
}

bool NativeRecording::wait_ready() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kWait, [&] { return ready_signalled_; });
}

std::string NativeRecording::start_timeout_text() {
    std::lock_guard l(mu_);
    return opening_sound_ ? kNoSoundServer : kStartTimeout;
}

std::optional<std::string> NativeRecording::status() {
    std::lock_guard l(mu_);
    if (failure_) return failure_;
    if (completed_) return std::string("录屏会话已结束");
    if (stopping_) return std::string("录屏文件写入已停止");
    return std::nullopt;
}

bool NativeRecording::make_slot(bool shm) {
    GrabSlot& slot = slot_;
    if (!shm) {
        // The pixel layout, from one picture; later grabs make their own.
        slot.image = XGetImage(dpy_, DefaultRootWindow(dpy_), px_, py_, unsigned(pw_), unsigned(ph_), AllPlanes,
                               ZPixmap);
        return slot.image != nullptr;
    }
    slot.image = XShmCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)),
                                 unsigned(DefaultDepth(dpy_, DefaultScreen(dpy_))), ZPixmap, nullptr, &slot.shm,
                                 unsigned(pw_), unsigned(ph_));
    if (!slot.image) return false;
    slot.shm.shmid = shmget(IPC_PRIVATE, size_t(slot.image->bytes_per_line) * size_t(ph_), IPC_CREAT | 0600);
    if (slot.shm.shmid < 0) return false;
    slot.shm.shmaddr = static_cast<char*>(shmat(slot.shm.shmid, nullptr, 0));
    if (slot.shm.shmaddr == reinterpret_cast<char*>(-1)) {
        slot.shm.shmaddr = nullptr;
        shmctl(slot.shm.shmid, IPC_RMID, nullptr);
        return false;
    }
    slot.image->data = slot.shm.shmaddr;
    slot.shm.readOnly = False;
    slot.shm_attached = XShmAttach(dpy_, &slot.shm);
    XSync(dpy_, False);
    // Gone once both sides have detached.
    shmctl(slot.shm.shmid, IPC_RMID, nullptr);
    if (!slot.shm_attached) return false;
    // One grab now: the server's first writes into fresh shared memory
    // fault every page in (about 0.1 s for a 3840x2160 picture here),
    // which would otherwise fall on the first frames of the recording.
    return XShmGetImage(dpy_, DefaultRootWindow(dpy_), slot.image, px_, py_, AllPlanes);
}

void NativeRecording::release_slot() {
    GrabSlot& slot = slot_;
    if (slot.shm_attached) {
        XShmDetach(dpy_, &slot.shm);
        XSync(dpy_, False);
    }
    if (slot.image) {
        if (slot.shm.shmaddr) slot.image->data = nullptr;  // not Xlib's to free
        XDestroyImage(slot.image);
    }
    if (slot.shm.shmaddr) shmdt(slot.shm.shmaddr);
    slot = GrabSlot{};
}

bool NativeRecording::make_frames() {
    // Every frame is written once now, from the picture grabbed at set-up:
    // fresh memory faults page by page on its first write, and the first
    // read of the shared picture maps it in, both slow enough here to cost
    // frames if left to the first turns of the recording.
    const bool fill = slot_.image && slot_.image->bits_per_pixel == 32;
    for (size_t i = 0; i < kQueuedFrames; ++i) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return false;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = int(out_.width);
        frame->height = int(out_.height);
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        if (fill) {
            convert(frame.get());
        } else {
            for (int p = 0; p < 3; ++p)
                std::memset(frame->data[p], 0, size_t(frame->linesize[p]) * size_t(p ? (frame->height + 1) / 2 : frame->height));
        }
        frames_.push_back(std::move(frame));
        free_frames_.push_back(i);
    }
    return true;
}

bool NativeRecording::grab() {
    GrabSlot& slot = slot_;
    const Window root = DefaultRootWindow(dpy_);
    if (use_shm_) {
        if (!XShmGetImage(dpy_, root, slot.image, px_, py_, AllPlanes)) return false;
    } else {
        if (slot.image) XDestroyImage(slot.image);
        slot.image = XGetImage(dpy_, root, px_, py_, unsigned(pw_), unsigned(ph_), AllPlanes, ZPixmap);
        if (!slot.image) return false;
    }
    return slot.image->bits_per_pixel == 32;
}

void NativeRecording::composite_cursor(uint8_t* bgra, int stride) {
    XFixesCursorImage* c = XFixesGetCursorImage(dpy_);
    if (!c) return;
    const int left = c->x - c->xhot - px_, top = c->y - c->yhot - py_;
    for (int cy = 0; cy < c->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= ph_) continue;
        for (int cx = 0; cx < c->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= pw_) continue;
            // Premultiplied ARGB in the low 32 bits of an unsigned long.
            const uint32_t p = uint32_t(c->pixels[cy * c->width + cx]);
            const uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d = bgra + size_t(y) * size_t(stride) + size_t(x) * 4;
            const uint32_t inv = 255 - a;
            d[0] = uint8_t(std::min<uint32_t>(255, (p & 0xff) + d[0] * inv / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xff) + d[1] * inv / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xff) + d[2] * inv / 255));
        }
    }
    XFree(c);
}

void NativeRecording::video_loop() {
    name_thread("qm-rec-video");
    Clock::time_point next = Clock::now();
    Clock::time_point next_check = next + kDisplayCheck;
    while (!stopping()) {
        // A display unplugged (or dropped from the layout) ends the
        // recording, with what was recorded so far, before its place is
        // recorded as black or as another display's pixels.
        if (Clock::now() >= next_check) {
            next_check = Clock::now() + kDisplayCheck;
            if (!display_present()) {
                fail(kDisplayGone);
                break;
            }
        }
        std::optional<size_t> index;
        {
            std::lock_guard q(queue_mu_);
            if (!free_frames_.empty()) {
                index = free_frames_.front();
                free_frames_.pop_front();
            }
        }
        // No free frame: every converted picture still waits for the
        // encoder, so this turn is skipped.
        if (index) {
            const Clock::time_point at = Clock::now();
            if (!grab()) {
                fail(display_present() ? "无法写入录屏数据" : kDisplayGone);
                break;
            }
            if (cursor_ && xfixes_) composite_cursor(reinterpret_cast<uint8_t*>(slot_.image->data), slot_.image->bytes_per_line);
            bool first = false;
            int64_t pts = 0;
            {
                std::lock_guard l(mu_);
                if (stopping_) break;
                if (!t0_) {
                    t0_ = at;
                    first = true;
                }
                pts = std::chrono::duration_cast<std::chrono::milliseconds>(at - *t0_).count();
            }
            // Two grabs within one millisecond make one frame.
            AVFrame* frame = frames_[*index].get();
            const bool take = pts > queued_pts_;
            // The encoder copies what it is sent, so the frame is ours again;
            // should it still be shared, it gets a buffer of its own.
            if (take && av_frame_make_writable(frame) < 0) {
                fail("无法写入录屏数据");
                break;
            }
            if (take) {
                convert(frame);
                frame->pts = pts;
                queued_pts_ = pts;
            }
            {
                std::lock_guard q(queue_mu_);
                (take ? queued_ : free_frames_).push_back(*index);
            }
            queue_cv_.notify_one();
            if (first) {
                std::lock_guard l(mu_);
                ready_signalled_ = true;
                cv_.notify_all();
            }
        }
        next = next_turn(next, Clock::now(), kFrameInterval);
        std::unique_lock l(mu_);
        cv_.wait_until(l, next, [&] { return stopping_; });
    }
}

bool NativeRecording::display_present() {
    auto displays = read_displays(dpy_);
    if (!displays) return false;
    XWindowAttributes root{};
    if (!XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &root)) return false;
    if (px_ + pw_ > root.width || py_ + ph_ > root.height) return false;
    for (const auto& d : *displays) {
        const auto& p = d.pixels;
        if (px_ >= p.x && py_ >= p.y && px_ + pw_ <= p.x + p.width && py_ + ph_ <= p.y + p.height) return true;
    }
    return false;
}

void NativeRecording::convert(AVFrame* frame) {
    const auto* pixels = reinterpret_cast<const uint8_t*>(slot_.image->data);
    const size_t stride = size_t(slot_.image->bytes_per_line);
    if (sws_) {
        const uint8_t* src[1] = {pixels};
        const int src_stride[1] = {int(stride)};
        sws_scale(sws_, src, src_stride, 0, ph_, frame->data, frame->linesize);
        return;
    }
    const I420Planes planes{frame->data[0], frame->data[1], frame->data[2],
                            frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    const int pairs = ph_ / 2;
    const auto band = [&](int b) {
        bgra_to_i420_rows(pixels, stride, pw_, pairs * b / band_count_, pairs * (b + 1) / band_count_, planes);
    };
    if (bands_) bands_->run(band_count_, band);
    else band(0);
}

void NativeRecording::encode_loop() {
    name_thread("qm-rec-encode");
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock q(queue_mu_);
            queue_cv_.wait(q, [&] { return queue_closed_ || !queued_.empty(); });
            if (queued_.empty()) return;
            index = queued_.front();
            queued_.pop_front();
        }
        AVFrame* frame = frames_[index].get();
        const bool sent = avcodec_send_frame(venc_, frame) >= 0 && write_packets(venc_, vst_);
        // Once sent, the frame is kept as the last one and the one before
        // goes back to be converted into.
        size_t spare = index;
        if (sent) {
            last_pts_ = frame->pts;
            std::swap(spare, last_frame_);
        }
        if (spare != kNoFrame) {
            std::lock_guard q(queue_mu_);
            free_frames_.push_back(spare);
        }
        if (!sent) fail("无法写入录屏数据");
    }
}

bool NativeRecording::write_packets(AVCodecContext* enc, AVStream* st) {
    AVPacket* pkt = av_packet_alloc();
    bool ok = true;
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            ok = false;
            break;
        }
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        std::lock_guard l(mux_mu_);
        if (av_interleaved_write_frame(fmt_, pkt) < 0) {
            ok = false;
            break;
        }
    }
    av_packet_free(&pkt);
    return ok;
}

bool NativeRecording::encode_audio_block(AudioTrack& track, bool flush) {
    const int n = track.enc->frame_size > 0 ? track.enc->frame_size : 1024;
    while (track.fifo.size() >= size_t(n) * kChannels || (flush && !track.fifo.empty())) {
        const int count = int(std::min(track.fifo.size() / kChannels, size_t(n)));
        FramePtr frame(av_frame_alloc());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = count;
        frame->sample_rate = kRate;
        av_channel_layout_copy(&frame->ch_layout, &track.enc->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        auto* left = reinterpret_cast<float*>(frame->data[0]);
        auto* right = reinterpret_cast<float*>(frame->data[1]);
        for (int i = 0; i < count; ++i) {
            left[i] = track.fifo[size_t(i) * 2];
            right[i] = track.fifo[size_t(i) * 2 + 1];
        }
        track.fifo.erase(track.fifo.begin(), track.fifo.begin() + ptrdiff_t(count) * kChannels);
        frame->pts = track.fifo_pts;
        track.fifo_pts += count;
        if (avcodec_send_frame(track.enc, frame.get()) < 0 || !write_packets(track.enc, track.stream)) return false;
    }
    return true;
}

void NativeRecording::audio_loop(AudioTrack& track) {
    name_thread(track.thread_name);
    constexpr int kBlock = 960;  // 20 ms
    std::vector<float> block(size_t(kBlock) * kChannels);
    bool flowing = false;
    while (!stopping()) {
        int err = 0;
        if (pa_simple_read(track.source, block.data(), block.size() * sizeof(float), &err) < 0) {
            fail(track.device.empty() ? "麦克风输入未启动" : pa_strerror(err));
            return;
        }
        const Clock::time_point now = Clock::now();
        const pa_usec_t latency = pa_simple_get_latency(track.source, &err);
        std::optional<Clock::time_point> t0;
        {
            std::lock_guard l(mu_);
            t0 = t0_;
        }
        if (!t0) {
            if (!flowing) {
                flowing = true;
                std::lock_guard l(mu_);
                ++flowing_;
                cv_.notify_all();
            }
            continue;
        }
        // When the block's first sample was heard, on the video's clock.
        const auto heard_at = now - std::chrono::microseconds(latency) -
                              std::chrono::microseconds(int64_t(kBlock) * 1000000 / kRate);
        const int64_t heard =
            std::chrono::duration_cast<std::chrono::microseconds>(heard_at - *t0).count() * kRate / 1000000;
        auto placed = track.timeline.place(heard, kBlock);
        if (!placed) continue;
        if (!track.fifo_started) {
            track.fifo_pts = placed->pts;
            track.fifo_started = true;
        }
        // The track stays contiguous (a movie's sound has no holes): a gap
        // on the clock is filled with silence.
        const int64_t end = track.fifo_pts + int64_t(track.fifo.size() / kChannels);
        if (placed->pts > end) track.fifo.insert(track.fifo.end(), size_t(placed->pts - end) * kChannels, 0.0f);
        track.fifo.insert(track.fifo.end(), block.begin() + ptrdiff_t(placed->skip) * kChannels, block.end());
        if (!encode_audio_block(track, false)) {
            fail("无法写入录屏数据");
            return;
        }
    }
}

void NativeRecording::finish() {
    Clock::time_point stop_at;
    {
        std::lock_guard l(mu_);
        stop_at = stop_at_.value_or(Clock::now());
    }
    // The picture first: it is all on disk before the sound threads are
    // waited for, so that a sound server that stopped answering (which
    // holds them) costs nothing of what was recorded.
    if (video_thread_.joinable()) video_thread_.join();
    {
        std::lock_guard q(queue_mu_);
        queue_closed_ = true;
    }
    queue_cv_.notify_all();
    if (encode_thread_.joinable()) encode_thread_.join();

    std::optional<std::string> result;
    {
        std::lock_guard l(mu_);
        result = failure_;
    }
    const bool written = fmt_ && header_written_;
    const bool has_video = written && last_frame_ != kNoFrame && t0_;
    bool ok = true;
    if (has_video) {
        // The movie lasts until the stop moment: the last frame again at the end.
        const int64_t end = std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(stop_at - *t0_).count(), last_pts_ + 33);
        FramePtr tail(av_frame_clone(frames_[last_frame_].get()));
        if (tail) tail->pts = end;
        const bool tail_ok = tail && avcodec_send_frame(venc_, tail.get()) >= 0 && write_packets(venc_, vst_);
        if (!tail_ok && !result) result = std::string("无法写入录屏结束帧");
        avcodec_send_frame(venc_, nullptr);
        ok = write_packets(venc_, vst_);
        // Out of the interleaving queue and into a fragment of its own.
        std::lock_guard l(mux_mu_);
        av_interleaved_write_frame(fmt_, nullptr);
        av_write_frame(fmt_, nullptr);
    }
    for (auto& track : audio_)
        if (track->thread.joinable()) track->thread.join();

    if (!written) {
        // Nothing was ever written.
    } else if (!has_video) {
        if (!result) result = std::string("未录到可用的视频帧");
    } else {
        for (auto& track : audio_) {
            ok = encode_audio_block(*track, true) && ok;
            avcodec_send_frame(track->enc, nullptr);
            ok = write_packets(track->enc, track->stream) && ok;
        }
        if (av_write_trailer(fmt_) < 0 || !ok) {
            if (!result) result = std::string("录屏文件封装失败");
        }
    }
    if (fmt_ && fmt_->pb && !(fmt_->oformat->flags & AVFMT_NOFILE)) {
        if (avio_closep(&fmt_->pb) < 0 && !result) result = std::string("录屏文件写入失败");
    }
    std::lock_guard l(mu_);
    if (result && !failure_) failure_ = result;
    completed_ = true;
    cv_.notify_all();
}

void NativeRecording::cleanup() {
    for (auto& track : audio_) {
        if (track->source) pa_simple_free(track->source);
        avcodec_free_context(&track->enc);
    }
    audio_.clear();
    avcodec_free_context(&venc_);
    if (fmt_) {
        if (fmt_->pb && !(fmt_->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
        fmt_ = nullptr;
    }
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    bands_.reset();
    frames_.clear();
    free_frames_.clear();
    queued_.clear();
    if (dpy_) {
        release_slot();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
}

}  // namespace quilmark::recording_bridge

struct quilmark_recording {
    std::shared_ptr<quilmark::recording_bridge::NativeRecording> native;
};

using quilmark::recording_bridge::write_message;

extern "C" int32_t quilmark_record_start(double x, double y, double width, double height, const char* path,
                                         bool system_audio, bool microphone, bool show_cursor,
                                         quilmark_recording** out_handle, char* message, size_t capacity) {
    if (out_handle) *out_handle = nullptr;
    const bool on_main = g_main_context_is_owner(g_main_context_default());
    if (on_main || !out_handle || !path || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) ||
        !std::isfinite(height) || width < 2 || height < 2) {
        write_message("录屏必须在后台线程运行且选区尺寸有效", message, capacity);
        return 1;
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    auto rec = std::make_shared<quilmark::recording_bridge::NativeRecording>();
    rec->launch({x, y, width, height, path, system_audio, microphone, show_cursor});
    if (!rec->wait_ready()) {
        // The life thread finishes on its own whenever it can.
        const std::string text = rec->start_timeout_text();
        rec->request_stop();
        write_message(text, message, capacity);
        return 1;
    }
    if (auto err = rec->status()) {
        (void)rec->stop();
        write_message(*err, message, capacity);
        return 1;
    }
    *out_handle = new quilmark_recording{std::move(rec)};
    return 0;
}

extern "C" int32_t quilmark_record_status(quilmark_recording* handle, char* message, size_t capacity) {
    if (!handle) {
        write_message("录屏会话已结束", message, capacity);
        return 1;
    }
    if (auto err = handle->native->status()) {
        write_message(*err, message, capacity);
        return 1;
    }
    return 0;
}

extern "C" int32_t quilmark_record_stop(quilmark_recording* handle, char* message, size_t capacity) {
    if (!handle) {
        write_message("录屏会话已结束", message, capacity);
        return 1;
    }
    if (auto err = handle->native->stop()) {
        write_message(*err, message, capacity);
        return 1;
    }
    return 0;
}

extern "C" void quilmark_record_release(quilmark_recording* handle) {
    if (!handle) return;
    handle->native->request_stop();
    delete handle;
}

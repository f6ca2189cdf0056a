// Setting a recording up: the region's pixels, the movie with its encoders, and the sound sources.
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
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "band_pool.hpp"
#include "bridge_geometry.hpp"
#include "native_recording.hpp"
#include "quilmark_capture.h"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {
namespace {

// A fragment of the movie reaches the file at least once a second (and the
// muxer holds no packet back for longer waiting for a stalled track), so
// that a process that dies leaves everything up to its last second playable.
// Fragments are cut by time, not at key frames: the movie is read from its
// start, so a fragment need not begin with one.
constexpr const char* kFragmentMicros = "1000000";
constexpr int64_t kMaxInterleaveMicros = 1000000;
// A key frame costs several times the work of the others at 3840x2160:
// libx264's own interval, about one every eight seconds.
constexpr int kKeyFrameInterval = 250;

constexpr const char* kNoMicrophone =
    "No hay micrófono disponible: ningún servidor de sonido responde o no ofrece entrada de audio.";

// Failures of the sound library that mean no server answers.
bool no_server(int err) {
    return err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_CONNECTIONTERMINATED || err == PA_ERR_TIMEOUT ||
           err == PA_ERR_INVALIDSERVER || err == PA_ERR_ACCESS || err == PA_ERR_PROTOCOL;
}
// Pixels per conversion band: a 1920x1080 picture is two bands, 3840x2160 four.
constexpr size_t kPixelsPerBand = 1u << 20;
constexpr int kMaxBands = 4;
// libx264 picks 1.5 frame threads per core by itself, and every frame thread
// keeps more pictures in flight, each first touched (cleared by the kernel)
// while the encoder fills up, and each one adds work of its own: one thread
// per 1.5 megapixels keeps 30 frames per second at 3840x2160 (six threads),
// idle and with four cores busy elsewhere, at less CPU than eight.
constexpr size_t kPixelsPerEncoderThread = size_t(3) << 19;
int encoder_threads(Size out) {
    const size_t pixels = size_t(out.width) * size_t(out.height);
    const int cores = int(std::max(2u, std::thread::hardware_concurrency()));
    return int(std::clamp<size_t>((pixels + kPixelsPerEncoderThread - 1) / kPixelsPerEncoderThread, 2,
                                  size_t(std::min(cores, 8))));
}
// The libx264 preset; the benchmark compares against the same one.
constexpr const char* kPreset = "veryfast";

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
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
    watch_dpy_ = XOpenDisplay(nullptr);
    if (!dpy_ || !watch_dpy_) return std::string("无法读取屏幕信息");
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
    venc_->gop_size = kKeyFrameInterval;
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc_->priv_data, "preset", kPreset, 0);
    // The first frame of the recording is asked to be a key frame that
    // nothing after it looks back past (the encoder is warmed up before it).
    av_opt_set(venc_->priv_data, "forced-idr", "1", 0);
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
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicros, 0);
    fmt_->flush_packets = 1;
    fmt_->max_interleave_delta = kMaxInterleaveMicros;
    r = avformat_write_header(fmt_, &options);
    av_dict_free(&options);
    if (r < 0) return std::string("无法开始写入录屏文件");
    header_written_ = true;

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
    if (!warm_encoder()) return std::string("所选录屏尺寸不支持 H.264 编码");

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

    return std::nullopt;
}

}  // namespace quilmark::recording_bridge

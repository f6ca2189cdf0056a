// The recording bridge on Linux: the region's pixels from X11 shared memory
// (with the cursor from XFixes when asked) at up to 30 frames per second,
// H.264 through libx264, system audio from the default sink's monitor and the
// microphone from the default source (PulseAudio), each as an AAC track, all
// into one QuickTime movie. Every stream is timed on the monotonic clock from
// the first video frame.
// This file: one recording's life and the end of its movie, and the C entry points.
#include "quilmark_recording.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <X11/Xlib.h>
#include <glib.h>
#include <pthread.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "native_recording.hpp"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {
namespace {

constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kStartTimeout =
    "La grabación no ha empezado: en 20 s no ha llegado ninguna imagen de la pantalla. Vuelve a intentarlo.";
constexpr const char* kStopTimeout = "录屏封装超时，临时分段已保留";

}  // namespace

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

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
    watch_displays();
    finish();
    // Everything the recording holds (sound server, display, encoders) is
    // given back before anyone hears it ended: a caller that stops and then
    // leaves the process leaves no thread of ours still closing libraries.
    cleanup();
    std::lock_guard l(mu_);
    completed_ = true;
    cv_.notify_all();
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

// A stop under way is no failure: nothing to tell until the movie is done.
std::optional<std::string> NativeRecording::status() {
    std::lock_guard l(mu_);
    if (failure_) return failure_;
    if (completed_) return std::string("录屏会话已结束");
    return std::nullopt;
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
        if (tail) {
            tail->pts = end;
            tail->pict_type = AV_PICTURE_TYPE_NONE;
        }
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
    if (watch_dpy_) XCloseDisplay(watch_dpy_);
    watch_dpy_ = nullptr;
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

// The encode thread and the sound threads: frames and sound blocks into the movie's packets.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "native_recording.hpp"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {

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

namespace {

// The time between warm-up pictures (milliseconds, the movie's time base),
// as between the frames that follow them: the encoder's decoding times of
// the first frames come from theirs.
constexpr int64_t kWarmInterval = 33;
// The longest the warm-up may hold the start of a recording.
constexpr auto kWarmLimit = std::chrono::seconds(5);
// Pictures up to this size need no warm-up: at 1920x1080 the encoder keeps
// up from its first frame, and the start is quicker without.
constexpr size_t kWarmPixels = size_t(3) << 20;

}  // namespace

// libx264 takes the memory for its pictures in flight while the first few
// dozen frames go through it: over a gigabyte at 3840x2160, and touching
// fresh memory is slow enough here that the encoder fell seconds behind the
// first frames of a recording. Each flat picture costs about what a real
// frame does, so the warm-up stops as soon as every thread has had one.
bool NativeRecording::warm_encoder() {
    if (size_t(out_.width) * size_t(out_.height) <= kWarmPixels) return true;
    AVFrame* frame = frames_.front().get();
    for (int p = 0; p < 3; ++p)
        std::memset(frame->data[p], p ? 128 : 16, size_t(frame->linesize[p]) * size_t(p ? (frame->height + 1) / 2 : frame->height));
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    int packets = 0;
    const auto send = [&](int64_t pts) {
        frame->pts = pts;
        if (avcodec_send_frame(venc_, frame) < 0) return false;
        while (avcodec_receive_packet(venc_, pkt) >= 0) ++packets;
        return true;
    };
    // Until the encoder holds all the pictures it keeps in flight (its
    // look-ahead and one per thread) and has handed a packet back from each
    // of its threads; `count` is more than that takes, and the last one
    // would fall just before the movie's start.
    const int threads = std::max(venc_->thread_count, 1);
    const int count = 2 * threads + 24;
    const Clock::time_point deadline = Clock::now() + kWarmLimit;
    bool ok = true;
    int i = 0;
    for (; ok && i < count && packets < threads && !stopping() && Clock::now() < deadline; ++i)
        ok = send((i - count) * kWarmInterval);
    // Done early or cut short: a few more close the gap up to the start.
    const int64_t from = (i - count) * kWarmInterval;
    const int tail = std::min(count - i, 4);
    for (int k = 1; ok && k <= tail && !stopping(); ++k) ok = send(from + (-kWarmInterval - from) * k / tail);
    av_packet_free(&pkt);
    return ok;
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
        // What is left of the warm-up pictures.
        if (enc == venc_ && pkt->pts < 0) continue;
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

}  // namespace quilmark::recording_bridge

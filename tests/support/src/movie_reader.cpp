/*
 * Decodes a media file into a Movie: the first video stream's frame times and sizes, with RGB
 * pixels when asked, and the first audio stream's left-channel float samples with the time of each
 * decoded block. read_movie routes each packet to its stream's decoder and drains frames through
 * one lambda. audio_time later maps a sample index back to seconds from those blocks.
 */
#include "test_support/movie_reader.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace test_support {

// Steps back to the last block starting at or before i. For example, with blocks at 0 and at 1024
// (1.0213 s) and a rate of 48000 Hz, i = 1500 maps to 1.0213 + 476/48000, about 1.0312 s.
double Movie::audio_time(size_t i) const {
    auto it = std::upper_bound(audio_blocks.begin(), audio_blocks.end(), i,
                               [](size_t v, const Block& b) { return v < b.index; });
    // Reached only when there are no blocks, since the first block always starts at index 0.
    if (it == audio_blocks.begin()) return audio_start + double(i) / audio_rate;
    --it;
    return it->time + double(i - it->index) / audio_rate;
}

Movie read_movie(const std::string& path, bool keep_frames) {
    Movie movie;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return movie;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return movie;
    }
    movie.opened = true;
    // AV_TIME_BASE units are microseconds, so 2500000 gives 2.5 s; an unknown duration gives 0.
    movie.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
    int video = -1, audio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        auto type = fmt->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = int(i);
        if (type == AVMEDIA_TYPE_AUDIO) {
            ++movie.audio_tracks;
            if (audio < 0) audio = int(i);
        }
    }
    // Slot 0 is video and slot 1 is audio, in the same order as streams; a null slot is skipped
    // below.
    AVCodecContext* dec[2] = {nullptr, nullptr};
    const int streams[2] = {video, audio};
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        const AVCodecParameters* par = fmt->streams[streams[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        dec[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec[k], par);
        avcodec_open2(dec[k], codec, nullptr);
    }
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool audio_started = false;
    auto drain = [&](int k) {
        const AVRational tb = fmt->streams[streams[k]]->time_base;
        while (avcodec_receive_frame(dec[k], frame) >= 0) {
            const int64_t ts = frame->best_effort_timestamp;
            // For example, 3003 at a 1/90000 time base is about 0.0334 s; a frame without a
            // timestamp is put at 0.
            const double t = ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(tb);
            if (k == 0) {
                Frame f;
                f.time = t;
                f.width = frame->width;
                f.height = frame->height;
                if (keep_frames) {
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                               nullptr, nullptr);
                    // Packed RGB24 with no row padding, so a 640x480 frame takes 921600 bytes.
                    f.rgb.resize(size_t(frame->width) * size_t(frame->height) * 3);
                    uint8_t* dst[1] = {f.rgb.data()};
                    int stride[1] = {frame->width * 3};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                }
                movie.frames.push_back(std::move(f));
            } else {
                if (!audio_started) {
                    movie.audio_start = t;
                    movie.audio_rate = frame->sample_rate;
                    audio_started = true;
                }
                // A frame in a format other than planar float still adds a block, but it adds no
                // samples.
                movie.audio_blocks.push_back({movie.audio.size(), t});
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    auto* left = reinterpret_cast<const float*>(frame->data[0]);
                    movie.audio.insert(movie.audio.end(), left, left + frame->nb_samples);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        for (int k = 0; k < 2; ++k)
            if (dec[k] && pkt->stream_index == streams[k]) {
                avcodec_send_packet(dec[k], pkt);
                drain(k);
            }
        av_packet_unref(pkt);
    }
    for (int k = 0; k < 2; ++k)
        if (dec[k]) {
            // A null packet starts draining, so the frames the decoder still holds come out before
            // it is freed.
            avcodec_send_packet(dec[k], nullptr);
            drain(k);
            avcodec_free_context(&dec[k]);
        }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    avformat_close_input(&fmt);
    return movie;
}

}  // namespace test_support

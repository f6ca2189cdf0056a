// `join`: joins the segment movies of a paused recording into one MP4 by
// copying their packets (no re-encoding). The result has one video track and
// as many audio tracks as the segment with the most; each segment's video
// follows the previous one's end, and its audio keeps its offset from its own
// video.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
}

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

namespace quilmark::mac_tools {
namespace {

constexpr auto kExportLimit = std::chrono::seconds(180);
constexpr AVRational kNanos{1, 1000000000};

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One opened segment and what the join needs to know of it.
struct Segment {
    std::string path;
    InputPtr input;
    int video = -1;                  // stream index of its first video track
    std::vector<int> audio;          // stream indexes of its audio tracks, in order
    int64_t video_start = 0;         // in the video stream's time base
    int64_t video_duration = -1;     // in the video stream's time base; -1: from the packets
};

Outcome<Segment> open_segment(const std::string& path) {
    Segment seg;
    seg.path = path;
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (err < 0) return ToolFailure{"Could not open the recording segment \u201c" + path + "\u201d: " + av_text(err)};
    seg.input.reset(raw);
    err = avformat_find_stream_info(raw, nullptr);
    if (err < 0) return ToolFailure{"Could not read the recording segment \u201c" + path + "\u201d: " + av_text(err)};
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (seg.video < 0) seg.video = int(i);
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            seg.audio.push_back(int(i));
        }
    }
    if (seg.video < 0) return native_tool_error(NativeToolError::NoVideo);
    const AVStream* v = raw->streams[seg.video];
    seg.video_start = v->start_time != AV_NOPTS_VALUE ? v->start_time : 0;
    if (v->duration != AV_NOPTS_VALUE && v->duration >= 0) seg.video_duration = v->duration;
    return seg;
}

// Stream copy needs every segment's tracks to carry the same kind of data as
// the track of the joined movie they go into.
bool same_format(const AVCodecParameters* a, const AVCodecParameters* b) {
    if (a->codec_id != b->codec_id) return false;
    if (a->codec_type == AVMEDIA_TYPE_VIDEO) return a->width == b->width && a->height == b->height;
    if (a->codec_type == AVMEDIA_TYPE_AUDIO) {
        return a->sample_rate == b->sample_rate && a->ch_layout.nb_channels == b->ch_layout.nb_channels;
    }
    return true;
}

// The joined movie is written to a hidden file beside the output and moved to
// the output path only when complete, so a failed join leaves nothing behind.
class PartFile {
public:
    ~PartFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Outcome<std::string> create(const std::string& output_path) {
        std::string dir = ".", base = output_path;
        if (auto slash = output_path.rfind('/'); slash != std::string::npos) {
            dir = slash == 0 ? "/" : output_path.substr(0, slash);
            base = output_path.substr(slash + 1);
        }
        std::string pattern = (dir == "/" ? "" : dir) + "/." + base + ".join-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = ::mkstemp(buf.data());
        if (fd < 0) {
            return ToolFailure{"Could not create the movie \u201c" + output_path + "\u201d: " + std::strerror(errno)};
        }
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        path_ = buf.data();
        return path_;
    }
    // Moves the finished file to the output path; an existing file there is
    // never replaced.
    Outcome<void> publish(const std::string& output_path) {
        if (::link(path_.c_str(), output_path.c_str()) != 0) {
            int err = errno;
            if (err == EEXIST) {
                return ToolFailure{"Could not save the movie \u201c" + output_path + "\u201d: " + std::strerror(err)};
            }
            // File systems without hard links: rename unless something is there.
            struct stat st {};
            if (::lstat(output_path.c_str(), &st) == 0) {
                return ToolFailure{"Could not save the movie \u201c" + output_path + "\u201d: " + std::strerror(EEXIST)};
            }
            if (::rename(path_.c_str(), output_path.c_str()) != 0) {
                return ToolFailure{"Could not save the movie \u201c" + output_path + "\u201d: " + std::strerror(errno)};
            }
            path_.clear();
            return {};
        }
        ::unlink(path_.c_str());
        path_.clear();
        return {};
    }

private:
    std::string path_;
};

struct OutputCloser {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->pb) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

}  // namespace

Outcome<void> join(const std::vector<std::string>& segment_paths, const std::string& output_path) {
    av_log_set_level(AV_LOG_QUIET);
    const auto deadline = std::chrono::steady_clock::now() + kExportLimit;

    // Open every segment first: a segment without video stops the join before
    // anything is written.
    std::vector<Segment> segments;
    for (const auto& path : segment_paths) {
        auto seg = open_segment(path);
        if (!seg.ok()) return seg.failure();
        segments.push_back(std::move(seg).value());
    }

    struct stat existing {};
    if (::lstat(output_path.c_str(), &existing) == 0) {
        return ToolFailure{"Could not save the movie \u201c" + output_path + "\u201d: " + std::strerror(EEXIST)};
    }
    PartFile part;
    auto part_path = part.create(output_path);
    if (!part_path.ok()) return part_path.failure();

    AVFormatContext* raw_out = nullptr;
    if (avformat_alloc_output_context2(&raw_out, nullptr, "mp4", part_path.value().c_str()) < 0 || !raw_out) {
        return native_tool_error(NativeToolError::ExportSession);
    }
    OutputPtr out(raw_out);

    // The video track takes its format from the first segment; audio track i
    // from the first segment that has an audio track i.
    const Segment& first = segments.front();
    AVStream* out_video = avformat_new_stream(out.get(), nullptr);
    if (!out_video) return native_tool_error(NativeToolError::VideoTrack);
    const AVStream* first_video = first.input->streams[first.video];
    if (avcodec_parameters_copy(out_video->codecpar, first_video->codecpar) < 0) {
        return native_tool_error(NativeToolError::VideoTrack);
    }
    out_video->codecpar->codec_tag = 0;
    out_video->time_base = first_video->time_base;

    std::vector<AVStream*> out_audio;
    for (const auto& seg : segments) {
        for (size_t i = out_audio.size(); i < seg.audio.size(); ++i) {
            AVStream* st = avformat_new_stream(out.get(), nullptr);
            if (!st) return native_tool_error(NativeToolError::AudioTrack);
            const AVStream* src = seg.input->streams[seg.audio[i]];
            if (avcodec_parameters_copy(st->codecpar, src->codecpar) < 0) {
                return native_tool_error(NativeToolError::AudioTrack);
            }
            st->codecpar->codec_tag = 0;
            st->time_base = src->time_base;
            out_audio.push_back(st);
        }
    }

    for (const auto& seg : segments) {
        if (!same_format(seg.input->streams[seg.video]->codecpar, out_video->codecpar)) {
            return ToolFailure{"Recording segment \u201c" + seg.path + "\u201d has a different video format"};
        }
        for (size_t i = 0; i < seg.audio.size(); ++i) {
            if (!same_format(seg.input->streams[seg.audio[i]]->codecpar, out_audio[i]->codecpar)) {
                return ToolFailure{"Recording segment \u201c" + seg.path + "\u201d has a different audio format"};
            }
        }
    }

    // The orientation comes from the segment that starts the movie (later
    // segments of zero length included, as they also start at zero).
    {
        int64_t cursor = 0;
        const uint8_t* matrix = nullptr;
        for (const auto& seg : segments) {
            if (cursor != 0) break;
            size_t size = 0;
            const AVStream* st = seg.input->streams[seg.video];
            matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (matrix && size < 9 * sizeof(int32_t)) matrix = nullptr;
            cursor += seg.video_duration < 0 ? 1 : seg.video_duration;
        }
        if (matrix) {
            uint8_t* dst = av_stream_new_side_data(out_video, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
            if (dst) std::memcpy(dst, matrix, 9 * sizeof(int32_t));
        }
    }

    int err = avio_open(&out->pb, part_path.value().c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        return ToolFailure{"Could not create the movie \u201c" + output_path + "\u201d: " + av_text(err)};
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    err = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (err < 0) return ToolFailure{"Could not write the movie \u201c" + output_path + "\u201d: " + av_text(err)};

    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt) return ToolFailure{"Could not write the movie: " + av_text(AVERROR(ENOMEM))};
    std::vector<int64_t> last_dts(out->nb_streams, std::numeric_limits<int64_t>::min());
    int64_t cursor_ns = 0;  // where the current segment starts in the joined movie

    for (auto& seg : segments) {
        AVFormatContext* in = seg.input.get();
        const AVStream* vin = in->streams[seg.video];
        // The segment's time range is its video track's; its audio is kept
        // where it lies relative to the video, within that range.
        int64_t packets_end = seg.video_start;
        const int64_t range_end =
            seg.video_duration < 0 ? std::numeric_limits<int64_t>::max() : seg.video_start + seg.video_duration;
        const int64_t start_ns = av_rescale_q(seg.video_start, vin->time_base, kNanos);
        const int64_t end_ns = seg.video_duration < 0 ? std::numeric_limits<int64_t>::max()
                                                      : av_rescale_q(range_end, vin->time_base, kNanos);

        while (true) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return native_tool_error(NativeToolError::ExportTimeout);
            }
            err = av_read_frame(in, pkt.get());
            if (err == AVERROR_EOF) break;
            if (err < 0) {
                return ToolFailure{"Could not read the recording segment \u201c" + seg.path + "\u201d: " + av_text(err)};
            }
            std::unique_ptr<AVPacket, void (*)(AVPacket*)> unref(pkt.get(), av_packet_unref);
            const AVStream* in_st = in->streams[pkt->stream_index];
            AVStream* out_st = nullptr;
            bool is_video = pkt->stream_index == seg.video;
            if (is_video) {
                out_st = out_video;
            } else {
                for (size_t i = 0; i < seg.audio.size(); ++i) {
                    if (seg.audio[i] == pkt->stream_index) out_st = out_audio[i];
                }
            }
            if (!out_st || pkt->pts == AV_NOPTS_VALUE) continue;
            if (!is_video) {
                // Audio outside the video's range, and the encoder's priming
                // packets the container marks as not to be played, are left out.
                if (pkt->flags & AV_PKT_FLAG_DISCARD) continue;
                int64_t t_ns = av_rescale_q(pkt->pts, in_st->time_base, kNanos);
                if (t_ns < start_ns || t_ns >= end_ns) continue;
            } else {
                int64_t end = pkt->pts + std::max<int64_t>(pkt->duration, 0);
                if (end > packets_end) packets_end = end;
            }
            // Place the packet: its offset from the segment's video start,
            // after everything before this segment.
            const int64_t shift = av_rescale_q(cursor_ns - start_ns, kNanos, in_st->time_base);
            pkt->pts += shift;
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
            av_packet_rescale_ts(pkt.get(), in_st->time_base, out_st->time_base);
            int64_t& last = last_dts[out_st->index];
            if (pkt->dts != AV_NOPTS_VALUE) {
                if (pkt->dts <= last) {
                    if (!is_video) continue;  // an audio packet overlapping the previous segment's last one
                    pkt->dts = last + 1;
                    if (pkt->pts < pkt->dts) pkt->pts = pkt->dts;
                }
                last = pkt->dts;
            }
            pkt->stream_index = out_st->index;
            pkt->pos = -1;
            unref.release();
            err = av_interleaved_write_frame(out.get(), pkt.get());  // takes the packet's data
            if (err < 0) {
                return ToolFailure{"Could not write the movie \u201c" + output_path + "\u201d: " + av_text(err)};
            }
        }
        const int64_t duration = seg.video_duration >= 0 ? seg.video_duration : packets_end - seg.video_start;
        cursor_ns += av_rescale_q(std::max<int64_t>(duration, 0), vin->time_base, kNanos);
    }

    err = av_write_trailer(out.get());
    if (err < 0) return ToolFailure{"Could not write the movie \u201c" + output_path + "\u201d: " + av_text(err)};
    err = avio_closep(&out->pb);
    if (err < 0) return ToolFailure{"Could not write the movie \u201c" + output_path + "\u201d: " + av_text(err)};
    out.reset();
    if (std::chrono::steady_clock::now() >= deadline) return native_tool_error(NativeToolError::ExportTimeout);

    auto published = part.publish(output_path);
    if (!published.ok()) return published.failure();
    nlohmann::json answer = {{"duration", double(cursor_ns) / 1e9}, {"path", output_path}};
    return output(answer);
}

}  // namespace quilmark::mac_tools

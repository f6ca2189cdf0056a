// The picture of a recording: grabbing the region (with the cursor), converting it into frames, queueing them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "bgra_to_i420.hpp"
#include "bridge_geometry.hpp"
#include "native_recording.hpp"
#include "recording_geometry.hpp"

namespace quilmark::recording_bridge {
namespace {

constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 30);
// How often the life thread looks for the recorded display.
constexpr auto kDisplayCheck = std::chrono::milliseconds(500);
constexpr const char* kDisplayGone =
    "La pantalla que se grababa se ha desconectado; lo grabado hasta entonces se conserva.";

}  // namespace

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
    while (!stopping()) {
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
                fail(display_present(dpy_) ? "无法写入录屏数据" : kDisplayGone);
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
                // The movie starts with a key frame that cuts it off from
                // the warm-up pictures before it.
                frame->pict_type = first ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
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

void NativeRecording::watch_displays() {
    for (;;) {
        {
            std::unique_lock l(mu_);
            if (cv_.wait_for(l, kDisplayCheck, [&] { return stopping_; })) return;
        }
        // A display unplugged (or dropped from the layout) ends the
        // recording, with what was recorded so far, before its place is
        // recorded as black or as another display's pixels.
        if (!display_present(watch_dpy_)) {
            fail(kDisplayGone);
            return;
        }
    }
}

bool NativeRecording::display_present(Display* dpy) {
    auto displays = read_displays(dpy);
    if (!displays) return false;
    XWindowAttributes root{};
    if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root)) return false;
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

}  // namespace quilmark::recording_bridge

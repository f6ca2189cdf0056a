#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#include "crono/crono.hpp"

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

namespace quilmark::capture {

void premultiplied_to_straight(uint8_t* px, size_t pixel_count) {
    size_t i = 0;
    // Opaque runs, the common case, are skipped eight pixels at a time.
    constexpr uint64_t kAlpha = 0xff000000ff000000ull;
    for (; i + 8 <= pixel_count; i += 8) {
        uint64_t w[4];
        std::memcpy(w, px + i * 4, 32);
        if ((w[0] & w[1] & w[2] & w[3] & kAlpha) != kAlpha) break;
    }
    for (; i < pixel_count; ++i) {
        uint8_t* p = px + i * 4;
        const uint32_t a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            uint32_t v = (uint32_t(p[c]) * 255 + a / 2) / a;
            p[c] = uint8_t(v > 255 ? 255 : v);
        }
    }
}

namespace {

// Asks the kernel to back [p, p + n) with huge pages where it can: a fresh
// picture of tens of megabytes is then mapped in a few dozen faults instead
// of thousands. Only a hint; nothing changes when it is refused.
void prefer_huge_pages(uint8_t* p, size_t n) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// Has the kernel map (and clear) the pages of [p, p + n) from several cores at
// once, instead of one fault at a time when they are first written. Only a
// hint: kernels without it refuse, and the pages are mapped when written.
void populate_in_parallel(uint8_t* p, size_t n) {
    constexpr uintptr_t kPage = 4096, kChunk = uintptr_t(4) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
    if (to <= from) return;
    const size_t chunks = (to - from + kChunk - 1) / kChunk;
    tbb::parallel_for(size_t(0), chunks, [&](size_t k) {
        const uintptr_t a = from + k * kChunk;
        madvise(reinterpret_cast<void*>(a), std::min<uintptr_t>(kChunk, to - a), MADV_POPULATE_WRITE);
    });
}

// Hands the bridge's buffer back exactly once, whatever path is taken.
struct BridgeBuffer {
    const Bridge& bridge;
    uint8_t* pixels = nullptr;
    ~BridgeBuffer() { bridge.capture_free(pixels); }
};

// X11 has no screen permission to refuse: a 1 (which the bridge never
// answers) reads as any other failure.
AppError status_error(int32_t status) {
    switch (status) {
        case 2: return AppError::msg("Capture region must belong to one connected display");
        case 3: return AppError::msg("Screen capture timed out");
        case 5: return AppError::msg("Invalid or oversized screenshot region");
        case 6: return AppError::msg("Screen capture must run outside the application UI thread");
        default: return AppError::msg("Could not capture or convert the display image");
    }
}

// The size the bridge answered, checked: its byte count, or the error's text.
Result<size_t> checked_size(intptr_t len, uint32_t width, uint32_t height) {
    const uint64_t count = uint64_t(width) * height;
    if (width == 0 || height == 0 || count > kMaxCapturePixels)
        return AppError::msg("Invalid screen capture image dimensions");
    if (len < 0 || uint64_t(len) != count * 4) return AppError::msg("Invalid screen capture image byte count");
    return size_t(len);
}

// Converts (and copies from `src`, unless null) in slices, in parallel, each
// small enough to stay in cache between the copy and the conversion.
constexpr size_t kSliceBytes = 256 * 1024;

void convert_in_slices(uint8_t* dst, const uint8_t* src, size_t bytes) {
    const size_t slices = (bytes + kSliceBytes - 1) / kSliceBytes;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, slices), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k != r.end(); ++k) {
            const size_t at = k * kSliceBytes;
            const size_t n = std::min(kSliceBytes, bytes - at);
            if (src) std::memcpy(dst + at, src + at, n);
            premultiplied_to_straight(dst + at, n / 4);
        }
    });
}

// Pictures from this size on have their storage prepared during the capture.
constexpr uint64_t kEarlyBytes = 4ull << 20;

// The picture's storage, never cleared: every byte is written by the capture.
// While the bridge waits for the server, it is mapped (preferably in huge
// pages) on other cores, for the size the region has when one point is one
// pixel; another size is allocated when asked for.
class Storage {
public:
    explicit Storage(const Rect& rect) {
        const uint64_t guess_pixels = uint64_t(rect.width) * rect.height;
        early_ = guess_pixels * 4 >= kEarlyBytes && guess_pixels <= kMaxCapturePixels;
        if (early_)
            prepare_.run([this, bytes = size_t(guess_pixels) * 4] {
                try {
                    pixels_.reserve(bytes);
                    prefer_huge_pages(pixels_.data(), bytes);
                    populate_in_parallel(pixels_.data(), bytes);
                    pixels_.resize(bytes);
                } catch (...) {
                    // No memory now: allocated again when asked for, as without this step.
                }
            });
    }
    // Whatever way the capture ends, the preparing task has finished first.
    ~Storage() { settle(); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Exactly `bytes` of storage; throws when there is no memory.
    PixelBytes& sized(size_t bytes) {
        settle();
        if (pixels_.size() != bytes) pixels_ = PixelBytes(bytes);
        return pixels_;
    }
    PixelBytes take() { return std::move(pixels_); }

private:
    void settle() {
        if (early_) prepare_.wait();
        early_ = false;
    }
    PixelBytes pixels_;
    tbb::task_group prepare_;
    bool early_ = false;
};

// The bridge copies the picture into a buffer of its own; it is copied from
// there into the image's storage.
Result<RgbaImage> capture_copied(const Bridge& bridge, const Rect& rect) {
    Storage storage(rect);
    BridgeBuffer buffer{bridge};
    intptr_t len = 0;
    uint32_t width = 0, height = 0;
    crono::mark("mac-native-start");
    const int32_t status = bridge.capture_rgba(double(rect.x), double(rect.y), double(rect.width),
                                               double(rect.height), &buffer.pixels, &len, &width, &height);
    crono::mark("mac-native-return");
    if (status != 0) return status_error(status);
    if (!buffer.pixels) return AppError::msg("Screen capture returned no image storage");
    auto size = checked_size(len, width, height);
    if (!size) return size.take_error();
    const size_t bytes = *size;

    PixelBytes& pixels = storage.sized(bytes);
    convert_in_slices(pixels.data(), buffer.pixels, bytes);
    crono::mark("mac-rgba-ready");
    return RgbaImage(width, height, storage.take());
}

// What the bridge asked of our storage, and what it was given.
struct Destination {
    Storage* storage;
    uint8_t* given = nullptr;
    std::optional<AppError> refusal{};  // why storage was refused
};

uint8_t* give_storage(void* context, uint32_t width, uint32_t height, intptr_t len) {
    auto& d = *static_cast<Destination*>(context);
    auto bytes = checked_size(len, width, height);
    if (!bytes) {
        d.refusal = bytes.take_error();
        return nullptr;
    }
    try {
        d.given = d.storage->sized(*bytes).data();
    } catch (...) {
        return nullptr;  // no memory: the bridge fails the capture
    }
    return d.given;
}

// Each run is converted as soon as the bridge has put it in place, while it is
// still in the cache.
void convert_written(void*, uint8_t* pixels, intptr_t count) {
    if (count > 0) premultiplied_to_straight(pixels, size_t(count));
}

// The bridge writes the picture straight into the image's storage.
Result<RgbaImage> capture_into(const Bridge& bridge, const Rect& rect) {
    Storage storage(rect);
    Destination destination{&storage};
    const quilmark_capture_sink sink{&destination, give_storage, convert_written};
    uint8_t* pixels = nullptr;
    intptr_t len = 0;
    uint32_t width = 0, height = 0;
    crono::mark("mac-native-start");
    const int32_t status = bridge.capture_rgba_into(double(rect.x), double(rect.y), double(rect.width),
                                                    double(rect.height), &sink, &pixels, &len, &width, &height);
    crono::mark("mac-native-return");
    if (status != 0) return destination.refusal ? std::move(*destination.refusal) : status_error(status);
    if (!pixels || pixels != destination.given) return AppError::msg("Screen capture returned no image storage");
    auto size = checked_size(len, width, height);
    if (!size) return size.take_error();
    PixelBytes image = storage.take();
    if (image.size() != *size) return AppError::msg("Screen capture image layout mismatch");
    crono::mark("mac-rgba-ready");
    return RgbaImage(width, height, std::move(image));
}

}  // namespace

Result<RgbaImage> capture_region_rgba(const Bridge& bridge, const Rect& rect) {
    if (rect.width == 0 || rect.height == 0) return AppError::msg("Invalid or oversized screenshot region");
    return bridge.capture_rgba_into ? capture_into(bridge, rect) : capture_copied(bridge, rect);
}

Result<std::pair<MonitorInfo, RgbaImage>> capture_display(const Bridge& bridge, size_t index) {
    auto ids = active_display_ids(bridge);
    if (!ids) return AppError::msg(ids.error().display());
    if (index >= ids->size()) return AppError::msg("una pantalla ha desaparecido");
    MonitorInfo monitor = monitor_info(bridge, uint32_t(index), (*ids)[index]);
    auto image = capture_region_rgba(bridge, Rect{monitor.x, monitor.y, monitor.width, monitor.height});
    if (!image) return image.take_error();
    return std::pair<MonitorInfo, RgbaImage>(std::move(monitor), std::move(*image));
}

}  // namespace quilmark::capture

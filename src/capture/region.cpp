#include <algorithm>
#include <cstring>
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

// Hands the bridge's buffer back exactly once, whatever path is taken.
struct BridgeBuffer {
    const Bridge& bridge;
    uint8_t* pixels = nullptr;
    ~BridgeBuffer() { bridge.capture_free(pixels); }
};

AppError status_error(int32_t status) {
    switch (status) {
        case 1: return AppError::msg("Screen Recording permission is not active for this Quilmark application");
        case 2: return AppError::msg("Capture region must belong to one connected display");
        case 3: return AppError::msg("ScreenCaptureKit capture timed out");
        case 5: return AppError::msg("Invalid or oversized screenshot region");
        case 6: return AppError::msg("Screen capture must run outside the application UI thread");
        default: return AppError::msg("ScreenCaptureKit could not capture or convert the display image");
    }
}

// Copies and converts in slices, in parallel, each small enough to stay in
// cache between the copy and the conversion.
constexpr size_t kSliceBytes = 256 * 1024;

// Pictures from this size on have their storage prepared during the capture.
constexpr uint64_t kEarlyBytes = 4ull << 20;

}  // namespace

Result<RgbaImage> capture_region_rgba(const Bridge& bridge, const Rect& rect) {
    if (rect.width == 0 || rect.height == 0) return AppError::msg("Invalid or oversized screenshot region");

    // While the bridge waits for the server, the picture's storage is made
    // ready (mapped, preferably in huge pages, and zeroed) on another core, for
    // the size the region has when one point is one pixel; another size is
    // allocated afterwards.
    const uint64_t guess_pixels = uint64_t(rect.width) * rect.height;
    std::vector<uint8_t> pixels;
    tbb::task_group prepare;
    const bool early = guess_pixels * 4 >= kEarlyBytes && guess_pixels <= kMaxCapturePixels;
    if (early)
        prepare.run([&pixels, bytes = size_t(guess_pixels) * 4] {
            try {
                pixels.reserve(bytes);
                prefer_huge_pages(pixels.data(), bytes);
                pixels.resize(bytes);
            } catch (...) {
                // No memory now: allocated again below, as without this step.
            }
        });
    // Whatever way this function returns, the storage task has finished first.
    struct Join {
        tbb::task_group& group;
        bool active;
        ~Join() {
            if (active) group.wait();
        }
    } join{prepare, early};

    BridgeBuffer buffer{bridge};
    intptr_t len = 0;
    uint32_t width = 0, height = 0;
    crono::mark("mac-native-start");
    const int32_t status = bridge.capture_rgba(double(rect.x), double(rect.y), double(rect.width),
                                               double(rect.height), &buffer.pixels, &len, &width, &height);
    crono::mark("mac-native-return");
    if (status != 0) return status_error(status);

    if (!buffer.pixels) return AppError::msg("ScreenCaptureKit returned no image storage");
    const uint64_t count = uint64_t(width) * height;
    if (width == 0 || height == 0 || count > kMaxCapturePixels)
        return AppError::msg("Invalid ScreenCaptureKit image dimensions");
    const uint64_t expected = count * 4;
    if (len < 0 || uint64_t(len) != expected) return AppError::msg("Invalid ScreenCaptureKit image byte count");

    if (early) {
        prepare.wait();
        join.active = false;
    }
    if (pixels.size() != expected) pixels = std::vector<uint8_t>(static_cast<size_t>(expected));
    const size_t slices = (size_t(expected) + kSliceBytes - 1) / kSliceBytes;
    const uint8_t* src = buffer.pixels;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, slices), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t k = r.begin(); k != r.end(); ++k) {
            const size_t at = k * kSliceBytes;
            const size_t n = std::min<size_t>(kSliceBytes, size_t(expected) - at);
            std::memcpy(pixels.data() + at, src + at, n);
            premultiplied_to_straight(pixels.data() + at, n / 4);
        }
    });
    crono::mark("mac-rgba-ready");
    if (pixels.size() < expected) return AppError::msg("ScreenCaptureKit image layout mismatch");
    return RgbaImage(width, height, std::move(pixels));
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

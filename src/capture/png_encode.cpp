#include "capture/freeze.hpp"
#include "core/pending_blocks.hpp"
#include "crono/crono.hpp"
#include "encode/png.hpp"

#include <mutex>
#include <thread>

namespace quilmark::capture {

Result<FrozenDisplay> frozen_display(MonitorInfo monitor, RgbaImage image,
                                     const std::function<void(const RgbaImage&)>& alongside) {
    if (alongside) {
        try {
            alongside(image);
        } catch (...) {  // what it makes is only a help: the display goes on without it
        }
    }
    FrozenDisplay frozen;
    frozen.monitor = std::move(monitor);
    frozen.png_bands = std::make_shared<PendingBlocks>(image.height >= kFreezeBands ? kFreezeBands : 0);
    frozen.image = std::move(image);
    return frozen;
}

void encode_png_bands(const FrozenDisplay& frozen) {
    // One display at a time, each band on every processor, so that the
    // first display's bands come first.
    static std::mutex one_at_a_time;
    std::lock_guard guard(one_at_a_time);
    PendingBlocks& bands = *frozen.png_bands;
    const RgbaImage& image = frozen.image;
    const size_t n = bands.size();
    try {
        for (size_t k = 0; k < n; ++k) {
            const uint32_t from = uint32_t(uint64_t(image.height) * k / n);
            const uint32_t to = uint32_t(uint64_t(image.height) * (k + 1) / n);
            // The band's rows copied once, without clearing them first.
            const RgbaImage rows(image.width, to - from, PixelBytes(image.row(from), image.row(to)));
            auto png = encode::png::encode_png(rows, true);
            if (!png) {
                bands.fail(png.error().display());
                return;
            }
            bands.put(k, std::move(*png));
        }
    } catch (const std::exception& e) {
        bands.fail(e.what());
        return;
    }
    crono::mark("mac-png-ready");
}

void start_png_bands(std::shared_ptr<const FrozenDisplay> frozen) {
    if (!frozen || !frozen->png_bands || !frozen->png_bands->claim()) return;
    try {
        std::thread([frozen] { encode_png_bands(*frozen); }).detach();
    } catch (const std::system_error&) {
        encode_png_bands(*frozen);
    }
}

}  // namespace quilmark::capture

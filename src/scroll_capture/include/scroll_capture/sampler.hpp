#pragma once
// The scroll sampler: photographs the region about every 80 ms, feeds each
// picture to the stitcher, keeps a small preview of the long image and a
// status text for the page, and hands back the long image when told to stop.
// Pure: the pictures come from a function the caller gives.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/types.hpp"
#include "scroll_capture/stitch.hpp"

namespace quilmark::scroll_capture {

inline constexpr const char* kTooFast = "滚动过快，请缓慢滚动";
inline constexpr const char* kLengthLimit = "已达长度上限";
inline constexpr const char* kCancelled = "滚动截图已取消";
inline constexpr const char* kSizeLimit = "截图尺寸超出限制";

// The small picture shown beside the region.
struct ScrollPreview {
    std::string url;        // "data:image/png;base64," and the PNG
    uint64_t revision = 0;  // rows of the long image when it was made
    uint32_t width = 0;
    uint32_t height = 0;
};

// What the sampler shares with the session: the stop request it reads, and
// the status text and preview it writes (each under its own lock).
struct SamplerShared {
    std::atomic<bool> stop{false};

    void set_status(std::optional<std::string> text);
    std::optional<std::string> status() const;
    void set_preview(ScrollPreview preview);
    std::optional<ScrollPreview> preview() const;
    // Runs `fn` on the stored preview (or none) under its lock.
    template <class F>
    auto with_preview(F&& fn) const {
        std::lock_guard lock(preview_lock_);
        return fn(preview_);
    }

private:
    mutable std::mutex status_lock_;
    std::optional<std::string> status_;
    mutable std::mutex preview_lock_;
    std::optional<ScrollPreview> preview_;
};

using GrabFrame = std::function<Result<RgbaImage>()>;
// Makes the preview of the long image; empty: preview::preview_data_url.
using MakePreview = std::function<Result<ScrollPreview>(const stitch::StitchState&)>;

namespace stitch {

// The sampling period, and the least rest after each picture.
inline constexpr std::chrono::milliseconds kPeriod{80};
inline constexpr std::chrono::milliseconds kLeastSleep{10};

// How long to sleep after a frame whose work took `spent`: the rest of the
// period, but at least 10 ms.
std::chrono::milliseconds sleep_after(std::chrono::nanoseconds spent,
                                      std::chrono::milliseconds period = kPeriod);

// The sampler's loop; ends with the long image or an error (whose text is
// also left as the status). A preview that cannot be made is reported in the
// status until a later one succeeds, and sampling goes on. A later grab or
// stitch that fails, or throws, ends the sampling with the image so far and
// its text as the status. The pictures after the first are grabbed on a
// thread of its own, paced by `period` (never two grabs at once), while the
// one before is stitched; they are stitched one by one in the order taken.
Result<RgbaImage> run_sampler(SamplerShared& shared, const GrabFrame& grab,
                              std::chrono::milliseconds period = kPeriod, const MakePreview& make_preview = {});

// Grabs the region until two successive pictures, `pause` apart, agree byte
// for byte, or `limit` has passed: true when they agreed. A failed grab ends
// the wait (false); the sampler reports it with its first picture.
bool wait_until_still(const GrabFrame& grab, std::chrono::milliseconds pause, std::chrono::milliseconds limit);

}  // namespace stitch

namespace preview {

// The preview size of a W × H image: at most 180 wide and 1080 high, never
// enlarged, halves rounded away from zero, at least 1 × 1.
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height);

// The preview of the long image (nearest pixel at cell centres, fast PNG).
Result<ScrollPreview> preview_data_url(const stitch::StitchState& state);

}  // namespace preview

}  // namespace quilmark::scroll_capture

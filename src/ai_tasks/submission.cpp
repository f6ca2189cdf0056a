/*
 * Checks that an image, scaled so its long side is 1920 pixels, keeps enough pixels for a layer
 * split, and runs one selection submission through injected steps in a fixed order: sign-in, the
 * busy lock, the capture generation, crop, remembering the region, burning in annotations,
 * submitting, closing the capture and showing feedback at the region's centre.
 */
#include "ai_tasks/submission.hpp"

#include <algorithm>
#include <cmath>

#include "ai_tasks/submit.hpp"

namespace quilmark::ai_tasks {

Status check_layer_split(uint32_t width, uint32_t height) {
    constexpr double kLongSide = 1920.0;
    constexpr double kLeastPixels = 262144.0;
    const uint32_t longer = std::max(width, height);
    if (longer == 0) return AppError::msg(kLayerSplitTooThin);
    // For 3840 by 100 the scale is 0.5, giving 1920 × 50 = 96000 pixels, fewer than the least
    // allowed, so it is refused.
    const double scale = kLongSide / double(longer);
    // std::round takes halves away from zero.
    const double scaled = std::round(scale * double(width)) * std::round(scale * double(height));
    if (scaled < kLeastPixels) return AppError::msg(kLayerSplitTooThin);
    return {};
}

Result<AiTask> submit_selection(std::mutex& busy, const SubmissionSteps& steps, const SubmissionRequest& request) {
    QM_TRY(steps.require_signed_in());
    std::unique_lock lock(busy, std::try_to_lock);
    if (!lock.owns_lock()) return AppError::msg(kSubmissionBusy);
    const uint64_t current = steps.current_generation();
    // Zero means no capture is current; any other mismatch means the request comes from an earlier
    // capture.
    if (current == 0 || current != request.generation) return AppError::msg(kStaleCapture);
    auto image = steps.crop(request.region);
    if (!image) return image.take_error();
    steps.remember_region(request.region);
    if (!request.annotations.empty()) steps.burn_annotations(*image, request.annotations);
    auto task = steps.submit(*image, request.layer_decomposition);
    if (!task) return task.take_error();
    steps.end_capture(request.generation);
    steps.show_submitted(double(request.region.x) + double(request.region.width) / 2.0,
                         double(request.region.y) + double(request.region.height) / 2.0);
    return task;
}

}  // namespace quilmark::ai_tasks

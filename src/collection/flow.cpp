/*
 * Applies each collection change while holding slot.lock and returns a copy of the state. next,
 * add_long_image and hand_over use try_to_lock, so a step that finds the lock held answers kBusy
 * at once. snapshot, begin, mark_ready, reset and check_resume wait for the lock instead.
 * `submitting` marks a hand-over whose lock has been released. `discard_submitted` lets a reset
 * run meanwhile and leaves deleting the handed files to the end of hand_over.
 */
#include "collection/flow.hpp"

#include "collection/store.hpp"

namespace quilmark::collection {

CollectionState snapshot(Slot& slot) {
    std::lock_guard lock(slot.lock);
    return slot.value;
}

CollectionState begin(Slot& slot) {
    std::lock_guard lock(slot.lock);
    slot.value.active = true;
    // The overlay that asked is still open.
    slot.value.capturing = true;
    return slot.value;
}

CollectionState mark_ready(Slot& slot) {
    std::lock_guard lock(slot.lock);
    slot.value.page_ready = true;
    return slot.value;
}

Result<CollectionState> next(Slot& slot, const NextSteps& steps) {
    std::unique_lock lock(slot.lock, std::try_to_lock);
    if (!lock.owns_lock() || slot.value.submitting) return AppError::msg(kBusy);
    // The limit is checked before `cut`, so a full collection is refused without cropping
    // anything.
    if (!slot.value.active || !slot.value.capturing) return AppError::msg(kNothingToCollect);
    QM_TRY(check_image_limit(slot.value.paths.size()));
    auto image = steps.cut();
    if (!image) return image.take_error();
    // When the write fails, the step returns here with `capturing` still set, so the same capture
    // can try again.
    QM_TRY(add_image(slot.value, slot.folder, *image));
    steps.remember_region();
    slot.value.capturing = false;
    return slot.value;
}

// It does not check `capturing`; add_image applies the image limit.
Result<CollectionState> add_long_image(Slot& slot, const RgbaImage& image) {
    std::unique_lock lock(slot.lock, std::try_to_lock);
    if (!lock.owns_lock() || slot.value.submitting) return AppError::msg(kBusy);
    QM_TRY(add_image(slot.value, slot.folder, image));
    slot.value.active = true;
    return slot.value;
}

HandOver hand_over(Slot& slot, const std::function<Result<std::string>(const std::vector<std::string>&)>& create) {
    std::vector<std::string> handed;
    {
        std::unique_lock lock(slot.lock, std::try_to_lock);
        if (!lock.owns_lock() || slot.value.submitting) return {AppError::msg(kBusy), slot.value};
        if (!slot.value.active) return {AppError::msg(kNotStarted), slot.value};
        if (slot.value.paths.empty()) return {AppError::msg(kNoImages), slot.value};
        slot.value.submitting = true;
        // A copy, so `create` works on a fixed list while the lock is free.
        handed = slot.value.paths;
    }
    // No lock is held here: `create` may take slot.lock itself. Meanwhile `submitting` turns away
    // next, add_long_image and other hand-overs.
    auto answer = create(handed);
    std::lock_guard lock(slot.lock);
    CollectionState& s = slot.value;
    // True when a reset ran during `create`. That reset already emptied the state, and anything
    // begun after it must not be cleared again.
    const bool discarded = s.discard_submitted;
    s.submitting = false;
    s.discard_submitted = false;
    // Success deletes the handed files in every case. Failure deletes them only after a reset,
    // since the state no longer lists them; otherwise the files and the state are kept.
    if (answer) {
        // The task has its own copies.
        discard(slot.folder, handed);
        if (!discarded) {
            s.paths.clear();
            s.active = false;
            s.capturing = false;
        }
    } else if (discarded) {
        discard(slot.folder, handed);
    }
    return {std::move(answer), s};
}

CollectionState reset(Slot& slot) {
    std::lock_guard lock(slot.lock);
    CollectionState& s = slot.value;
    // While a hand-over runs, `create` may still be reading the files, so deleting them is left to
    // hand_over through the flag.
    if (s.submitting) s.discard_submitted = true;
    else discard(slot.folder, s.paths);
    s.paths.clear();
    s.active = false;
    s.capturing = false;
    return s;
}

Status check_resume(Slot& slot) {
    std::lock_guard lock(slot.lock);
    if (!slot.value.active || slot.value.capturing) return AppError::msg(kCannotResume);
    return check_image_limit(slot.value.paths.size());
}

}  // namespace quilmark::collection

/*
 * Passes pictures through a one-slot buffer guarded by one mutex and one condition variable, which
 * every change notifies. put waits for an empty slot and take empties it, so the grab side is at
 * most one picture ahead. halt overrides everything and drops the slot. A stored failure reaches
 * take only once the slot is empty, so pictures put before fail are delivered first.
 */
#include "frame_hand_over.hpp"

namespace quilmark::scroll_capture {

bool FrameHandOver::wait_for_room() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return halted_ || !slot_; });
    return !halted_;
}

bool FrameHandOver::put(Picture picture) {
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return halted_ || !slot_; });
        if (halted_) return false;
        slot_.emplace(std::move(picture));
    }
    changed_.notify_all();
    return true;
}

bool FrameHandOver::rest(std::chrono::nanoseconds rest) {
    const auto until = std::chrono::steady_clock::now() + rest;
    std::unique_lock lock(lock_);
    // wait_until returns the predicate's value, so true means halted and the result is inverted; a
    // timeout without a halt gives true.
    return !changed_.wait_until(lock, until, [&] { return halted_; });
}

void FrameHandOver::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(lock_);
        failure_ = std::move(error);
    }
    changed_.notify_all();
}

void FrameHandOver::close() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::optional<FrameHandOver::Picture> FrameHandOver::take() {
    std::optional<Picture> picture;
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return halted_ || slot_ || failure_ || closed_; });
        if (halted_) return std::nullopt;
        if (!slot_) {
            // The failure is never cleared, so every later call rethrows it; closing without a
            // failure gives none.
            if (failure_) std::rethrow_exception(failure_);
            return std::nullopt;
        }
        picture.swap(slot_);
    }
    changed_.notify_all();
    return picture;
}

void FrameHandOver::halt() {
    std::optional<Picture> dropped;  // freed outside the lock
    {
        std::lock_guard lock(lock_);
        halted_ = true;
        dropped.swap(slot_);
    }
    changed_.notify_all();
}

}  // namespace quilmark::scroll_capture

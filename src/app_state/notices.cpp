/*
 * Every method holds the record's lock for its whole body, so announce's increment and assignment
 * are never seen half done. Numbers start at 1, because last_ starts at 0, and are never reused,
 * so a stale sequence never equals pending_.
 */
#include "app_state/notices.hpp"

namespace quilmark {

uint64_t CompletionToasts::announce() {
    std::lock_guard l(lock_);
    pending_ = ++last_;
    return last_;
}

std::optional<uint64_t> CompletionToasts::pending() const {
    std::lock_guard l(lock_);
    return pending_;
}

bool CompletionToasts::is_pending(uint64_t sequence) const {
    std::lock_guard l(lock_);
    return pending_ == sequence;
}

bool CompletionToasts::hide_if_current(uint64_t sequence) {
    std::lock_guard l(lock_);
    if (pending_ != sequence) return false;
    pending_.reset();
    return true;
}

uint64_t SubmissionFeedbacks::announce(std::optional<FeedbackAnchor> anchor) {
    std::lock_guard l(lock_);
    pending_ = ++last_;
    anchor_ = anchor;
    // A new prompt clears presented_, so to_present offers it even when the previous prompt was
    // already shown.
    presented_ = false;
    return last_;
}

std::optional<uint64_t> SubmissionFeedbacks::pending() const {
    std::lock_guard l(lock_);
    return pending_;
}

std::optional<std::optional<FeedbackAnchor>> SubmissionFeedbacks::to_present(uint64_t sequence) const {
    std::lock_guard l(lock_);
    if (pending_ != sequence || presented_) return std::nullopt;
    // The outer optional is filled even when no anchor was given. That tells "present it, with no
    // anchor" apart from "nothing to present".
    return std::optional<std::optional<FeedbackAnchor>>(std::in_place, anchor_);
}

void SubmissionFeedbacks::mark_presented(uint64_t sequence) {
    std::lock_guard l(lock_);
    if (pending_ == sequence) presented_ = true;
}

bool SubmissionFeedbacks::hide_if_current(uint64_t sequence) {
    std::lock_guard l(lock_);
    if (pending_ != sequence) return false;
    // Hiding leaves anchor_ and presented_ as they are; the next announce resets both.
    pending_.reset();
    return true;
}

}  // namespace quilmark

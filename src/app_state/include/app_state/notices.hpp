#pragma once
// The sequence numbers of the two small notice windows: the completion toast
// and the submission prompt. Each announcement gets the next number; the
// page and the commands refer to it, so that a request about an older
// announcement finds it no longer pending and does nothing. Each record has
// its own mutex, held only inside these methods (never across a window
// operation).
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace quilmark {

class CompletionToasts {
public:
    // A new announcement: the next number becomes the pending one.
    uint64_t announce();
    // The pending number; none when nothing is due.
    std::optional<uint64_t> pending() const;
    bool is_pending(uint64_t sequence) const;
    // Clears the pending number when it is `sequence`; whether it was.
    bool hide_if_current(uint64_t sequence);

private:
    mutable std::mutex lock_;
    std::optional<uint64_t> pending_;
    uint64_t last_ = 0;
};

// Where a submitted capture was (x, y), in global display points.
using FeedbackAnchor = std::pair<double, double>;

class SubmissionFeedbacks {
public:
    // A new prompt at the anchor: the next number becomes the pending one,
    // not yet presented.
    uint64_t announce(std::optional<FeedbackAnchor> anchor);
    std::optional<uint64_t> pending() const;
    // The pending prompt's anchor when `sequence` is pending and not yet
    // presented; none otherwise (stale, or shown already).
    std::optional<std::optional<FeedbackAnchor>> to_present(uint64_t sequence) const;
    // Notes that the prompt `sequence` has been shown, while it is pending.
    void mark_presented(uint64_t sequence);
    // Clears the pending prompt when it is `sequence`; whether it was.
    bool hide_if_current(uint64_t sequence);

private:
    mutable std::mutex lock_;
    std::optional<uint64_t> pending_;
    std::optional<FeedbackAnchor> anchor_;
    uint64_t last_ = 0;
    bool presented_ = false;
};

}  // namespace quilmark

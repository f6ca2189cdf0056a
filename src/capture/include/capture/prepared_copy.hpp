#pragma once
// A copy made ahead: while the user looks at a settled selection, its crop
// and PNG are made on a thread of the slot's own, so that the copy action
// finds them ready. Only the newest request counts and at most one result is
// kept. What the copy is made of comes in as a job. Pure: no window system.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/types.hpp"

namespace quilmark::capture {

// What a prepared copy is for: the capture generation and the selection in
// global coordinates.
struct CopyKey {
    uint64_t generation = 0;
    Rect region;
    bool operator==(const CopyKey&) const = default;
};

// The selection's size and its PNG, as the clipboard takes it.
struct PreparedCopy {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> png;
};

// Makes the copy; no value when it cannot be made (the copy action then
// takes its usual path and reports the failure itself).
using PrepareCopyJob = std::function<std::optional<PreparedCopy>()>;

class PreparedCopySlot {
public:
    PreparedCopySlot() = default;
    ~PreparedCopySlot();
    PreparedCopySlot(const PreparedCopySlot&) = delete;
    PreparedCopySlot& operator=(const PreparedCopySlot&) = delete;

    // Asks for the copy of `key`, replacing any earlier request: an earlier
    // job not yet started never runs, one in progress finishes but its result
    // is dropped. Nothing is done when `key` is already asked for.
    void prepare(const CopyKey& key, PrepareCopyJob job);

    // The copy of exactly `key`, waiting while it is being made, and taken
    // out of the slot. No value when the slot is asked for another key (or
    // for none), when a newer request or `drop` comes during the wait, or
    // when the job failed.
    std::optional<PreparedCopy> take(const CopyKey& key);

    // Forgets the request and its result (the capture ended).
    void drop();

private:
    void run();
    void forget();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<CopyKey> key_;
    uint64_t request_ = 0;  // rises with every request and drop
    PrepareCopyJob pending_;
    bool done_ = false;
    std::optional<PreparedCopy> result_;
    bool stopping_ = false;
    std::thread worker_;  // started by the first request
};

// The application's slot (never destroyed: its thread may be busy at exit).
PreparedCopySlot& prepared_copy_slot();

}  // namespace quilmark::capture

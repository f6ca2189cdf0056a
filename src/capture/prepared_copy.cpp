/*
 * Holds one pending job, its key and its result behind one mutex, with a worker thread that the
 * first prepare starts. request_ acts as a ticket: forget raises it, and both the worker and a
 * waiting take compare the ticket they saw with the current one to drop stale results. take waits
 * until done_ is set or the ticket moves, then empties the slot.
 */
#include "capture/prepared_copy.hpp"

#include <system_error>
#include <utility>

#include "core/thread_name.hpp"

namespace quilmark::capture {

PreparedCopySlot::~PreparedCopySlot() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PreparedCopySlot::forget() {
    key_.reset();
    // Raising the ticket drops the result of a job still running and wakes any waiting take, which
    // then returns nothing.
    ++request_;
    pending_ = nullptr;
    done_ = false;
    result_.reset();
}

void PreparedCopySlot::prepare(const CopyKey& key, PrepareCopyJob job) {
    {
        std::lock_guard lock(mutex_);
        if (key_ == key) return;
        forget();
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return;  // no thread, no copy made ahead: the copy action makes its own
            }
        }
        key_ = key;
        pending_ = std::move(job);
    }
    changed_.notify_all();
}

std::optional<PreparedCopy> PreparedCopySlot::take(const CopyKey& key) {
    std::unique_lock lock(mutex_);
    if (key_ != key) return std::nullopt;
    const uint64_t request = request_;
    changed_.wait(lock, [&] { return request_ != request || done_; });
    if (request_ != request) return std::nullopt;
    std::optional<PreparedCopy> made = std::move(result_);
    forget();
    return made;
}

void PreparedCopySlot::drop() {
    {
        std::lock_guard lock(mutex_);
        forget();
    }
    changed_.notify_all();
}

void PreparedCopySlot::run() {
    set_current_thread_name("qm-copia");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || pending_; });
        if (stopping_) return;
        // The job runs with the lock released, so prepare, take and drop are not held up. Clearing
        // it before relocking frees its captured state outside the lock.
        PrepareCopyJob job = std::exchange(pending_, nullptr);
        const uint64_t request = request_;
        lock.unlock();
        std::optional<PreparedCopy> made;
        try {
            made = job();
        } catch (...) {
            // Not made: the copy action makes it itself.
        }
        job = nullptr;
        lock.lock();
        if (request_ != request) continue;  // a newer request or a drop came meanwhile
        result_ = std::move(made);
        done_ = true;
        changed_.notify_all();
    }
}

PreparedCopySlot& prepared_copy_slot() {
    // Allocated and never deleted, so the destructor's join never runs at exit.
    static PreparedCopySlot* slot = new PreparedCopySlot;
    return *slot;
}

}  // namespace quilmark::capture

/*
 * A mutex guards the blocks and the failure reason; every change wakes all waiters, and each
 * rechecks its own block.
 */
#include "core/pending_blocks.hpp"

namespace quilmark {

void PendingBlocks::put(size_t k, std::vector<uint8_t> bytes) {
    {
        std::lock_guard guard(lock_);
        // An index out of range or a block already made leaves everything as it was, so the first
        // put of a block wins.
        if (k >= blocks_.size() || blocks_[k]) return;
        blocks_[k] = std::move(bytes);
    }
    made_.notify_all();
}

void PendingBlocks::fail(const std::string& why) {
    {
        std::lock_guard guard(lock_);
        if (!error_) error_ = why;
    }
    made_.notify_all();
}

Result<std::vector<uint8_t>> PendingBlocks::wait(size_t k, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    if (k >= blocks_.size()) return AppError::msg("no existe la franja " + std::to_string(k));
    if (!made_.wait_for(guard, timeout, [&] { return blocks_[k] || error_; }))
        return AppError::msg("la franja " + std::to_string(k) + " no ha llegado a tiempo");
    // A block made before a failure is still returned, as a copy; only blocks still missing report
    // the reason.
    if (blocks_[k]) return *blocks_[k];
    return AppError::msg(*error_);
}

}  // namespace quilmark

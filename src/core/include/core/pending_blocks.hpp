#pragma once
// Byte blocks that another thread makes one after another: a reader waits for
// the block it needs, not for all of them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quilmark {

class PendingBlocks {
public:
    explicit PendingBlocks(size_t count) : blocks_(count) {}

    size_t size() const { return blocks_.size(); }
    // True for the first caller only: the one that is to make the blocks.
    bool claim() { return !claimed_.exchange(true); }
    // Block `k` is made; later puts of it are ignored.
    void put(size_t k, std::vector<uint8_t> bytes);
    // Every block not yet made fails with `why`.
    void fail(const std::string& why);
    // A copy of block `k` once it is made; the maker's failure, "no such
    // block", or a timeout otherwise.
    Result<std::vector<uint8_t>> wait(size_t k, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable made_;
    std::vector<std::optional<std::vector<uint8_t>>> blocks_;
    std::optional<std::string> error_;
    std::atomic<bool> claimed_{false};
};

}  // namespace quilmark

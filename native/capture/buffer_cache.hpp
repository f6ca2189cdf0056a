#pragma once
// The buffers handed to callers, and the few given back that are kept for reuse.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quilmark::capture_bridge {

// Buffers handed to callers are remembered with their size; the ones given
// back through quilmark_capture_free are kept (at most two, for a few seconds)
// and handed out again, so that a capture writes into memory that is already
// mapped instead of faulting in tens of megabytes afresh each time.
class BufferCache {
public:
    static constexpr size_t kMinKept = size_t(1) << 20;  // smaller ones go straight back to malloc
    static constexpr size_t kMaxKept = 2;
    static constexpr auto kIdle = std::chrono::seconds(5);

    // A buffer of at least `len` bytes, or null when there is no memory.
    uint8_t* take(size_t len) {
        if (len == 0) return nullptr;
        try {
            std::lock_guard lock(m_);
            // The smallest kept buffer that fits without wasting more than its size.
            auto best = spare_.end();
            for (auto it = spare_.begin(); it != spare_.end(); ++it)
                if (it->size >= len && it->size / 2 <= len && (best == spare_.end() || it->size < best->size))
                    best = it;
            uint8_t* p = nullptr;
            size_t size = len;
            if (best != spare_.end()) {
                p = best->pixels;
                size = best->size;
                spare_.erase(best);
            } else {
                p = static_cast<uint8_t*>(std::malloc(len));
                if (!p) return nullptr;
            }
            try {
                out_.insert_or_assign(p, size);
            } catch (...) {
                std::free(p);
                return nullptr;
            }
            return p;
        } catch (...) {
            return nullptr;
        }
    }

    // Takes a buffer back; true when it was kept for reuse.
    bool give_back(void* pixels) {
        if (!pixels) return false;
        std::unique_lock lock(m_);
        auto it = out_.find(static_cast<uint8_t*>(pixels));
        if (it == out_.end()) {
            lock.unlock();
            std::free(pixels);  // not handed out by take (never expected): plain free
            return false;
        }
        const Spare back{it->first, it->second, Clock::now()};
        out_.erase(it);
        if (back.size < kMinKept) {
            std::free(back.pixels);
            return false;
        }
        try {
            spare_.push_back(back);
        } catch (...) {
            std::free(back.pixels);
            return false;
        }
        // Beyond the bound, the least recently returned one goes.
        while (spare_.size() > kMaxKept) {
            std::free(spare_.front().pixels);
            spare_.erase(spare_.begin());
        }
        return true;
    }

    // When the oldest kept buffer is due to be released; none when none is kept.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() {
        std::lock_guard lock(m_);
        std::optional<Clock::time_point> at;
        for (const Spare& s : spare_)
            if (!at || s.returned + kIdle < *at) at = s.returned + kIdle;
        return at;
    }

    // Frees the buffers kept longer than kIdle.
    void release_idle() {
        std::lock_guard lock(m_);
        const auto now = Clock::now();
        std::erase_if(spare_, [&](const Spare& s) {
            if (now - s.returned < kIdle) return false;
            std::free(s.pixels);
            return true;
        });
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Spare {
        uint8_t* pixels;
        size_t size;
        Clock::time_point returned;
    };
    std::mutex m_;
    std::unordered_map<uint8_t*, size_t> out_;  // handed out, with their sizes
    std::vector<Spare> spare_;                  // given back, oldest first
};

// The process's one cache.
BufferCache& buffers();

}  // namespace quilmark::capture_bridge

#pragma once
// What the freeze thread makes for one display of one capture and the main
// thread takes when it shows that display: one value a display, a newer
// capture's values replacing the older ones. A freeze thread may still be
// making a value when its capture ends or a newer one starts: what it stages
// then is let go of at once, never kept for a capture that will not show it.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quilmark::windows_mgr {

template <class T>
class Staged {
public:
    // Kept for display `monitor_id` of capture `generation`; every other
    // capture's values are let go of. A value of a capture older than one
    // staged before, or of one ended by end_before, is not kept.
    void put(uint64_t generation, uint32_t monitor_id, T value) {
        std::lock_guard lock(lock_);
        if (generation < oldest_kept_) return;
        oldest_kept_ = generation;
        std::erase_if(kept_, [&](const Entry& e) { return e.generation != generation || e.monitor_id == monitor_id; });
        kept_.push_back(Entry{generation, monitor_id, std::move(value)});
    }
    // The value for that display of that capture, no longer kept.
    std::optional<T> take(uint64_t generation, uint32_t monitor_id) {
        std::lock_guard lock(lock_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->generation == generation && it->monitor_id == monitor_id) {
                std::optional<T> out(std::move(it->value));
                kept_.erase(it);
                return out;
            }
        return std::nullopt;
    }
    bool holds(uint64_t generation, uint32_t monitor_id) const {
        std::lock_guard lock(lock_);
        for (const Entry& e : kept_)
            if (e.generation == generation && e.monitor_id == monitor_id) return true;
        return false;
    }
    // Lets go of every value; from now on only captures from `generation` on
    // are kept (the ended ones' late values are let go of as they come).
    void end_before(uint64_t generation) {
        std::lock_guard lock(lock_);
        oldest_kept_ = std::max(oldest_kept_, generation);
        kept_.clear();
    }

private:
    struct Entry {
        uint64_t generation;
        uint32_t monitor_id;
        T value;
    };
    mutable std::mutex lock_;
    std::vector<Entry> kept_;
    uint64_t oldest_kept_ = 0;
};

}  // namespace quilmark::windows_mgr

#pragma once
// What the freeze thread makes for one display of one capture and the main
// thread takes when it shows that display: one value a display, a newer
// capture's values replacing the older ones.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quilmark::windows_mgr {

template <class T>
class Staged {
public:
    // Kept for display `monitor_id` of capture `generation`; every other
    // capture's values are let go of.
    void put(uint64_t generation, uint32_t monitor_id, T value) {
        std::lock_guard lock(lock_);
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
    void clear() {
        std::lock_guard lock(lock_);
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
};

}  // namespace quilmark::windows_mgr

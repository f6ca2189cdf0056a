#pragma once
// The owner of AppState.capture_busy while one still capture is starting or
// open. Exactly one guard exists per accepted trigger; it moves from stage to
// stage and releasing it (explicitly, or by destroying whatever holds it)
// clears the flag, so the flag never outlives its capture.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace quilmark {

class BusyGuard {
public:
    // Switches the flag from false to true in one step; no guard when it was
    // already true (another capture holds it).
    static std::optional<BusyGuard> acquire(const std::shared_ptr<std::atomic<bool>>& flag) {
        bool expected = false;
        if (!flag || !flag->compare_exchange_strong(expected, true)) return std::nullopt;
        return BusyGuard(flag);
    }

    BusyGuard(BusyGuard&& other) noexcept : flag_(std::move(other.flag_)) {}
    BusyGuard& operator=(BusyGuard&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::move(other.flag_);
        }
        return *this;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard() { release(); }

    // Clears the flag; later calls do nothing.
    void release() {
        if (flag_) flag_->store(false);
        flag_.reset();
    }
    bool held() const { return flag_ != nullptr; }

private:
    explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace quilmark

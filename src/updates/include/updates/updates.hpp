#pragma once
// The update task keeps the style content current and reports how that went
// as an UpdateStatus; no software is downloaded or run on this platform.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace quilmark::updates {

struct UpdateStatus {
    std::string phase;
    std::string message;
    std::string version;  // always empty here
    bool operator==(const UpdateStatus&) const = default;
};

inline constexpr const char* kCheckingMessage = "正在同步风格并检查软件更新";
inline constexpr const char* kCurrentMessage = "风格内容已同步";
inline constexpr const char* kErrorMessage = "风格同步失败，已有风格仍可使用";

// {"phase":..,"message":..,"version":..} in this order, compact.
std::string write_status_json(const UpdateStatus& status);

// The process-wide status store and single-task flag.
class Updater {
public:
    using Emit = std::function<void(const std::string& payload_json)>;    // quilmark://update-status
    using Spawn = std::function<void(std::function<void()>)>;             // onto the async runtime
    using SyncStyles = std::function<bool()>;                             // blocking: true on success

    Updater(Emit emit, Spawn spawn, SyncStyles sync);

    void set_status(std::string phase, std::string message, std::string version);
    UpdateStatus update_status() const;
    // Starts a task unless one runs; answers the status after the call.
    UpdateStatus check_updates();
    // Claims the single-task flag; true when this caller got it.
    bool try_claim();
    // Starts run_update_task on the runtime (the flag must be claimed).
    void spawn_update_task();
    // The task: "checking", the sync, then "current" or "error"; clears the flag.
    void run_update_task();
    bool running() const { return running_.load(std::memory_order_acquire); }

private:
    Emit emit_;
    Spawn spawn_;
    SyncStyles sync_;
    mutable std::mutex lock_;
    UpdateStatus status_;
    std::atomic<bool> running_{false};
};

// The auto-update thread's body: sleep 3 s, then forever: when
// `auto_update_on()` call `check()`, sleep 3600 s. `sleep` returning false
// ends the loop (used only by tests).
void auto_update_loop(const std::function<bool()>& auto_update_on, const std::function<void()>& check,
                      const std::function<bool(std::chrono::seconds)>& sleep);

}  // namespace quilmark::updates

#pragma once
// The running scrolling capture: the ScrollSession record shared by the slot,
// the sampler thread, the command tasks and the window code, and the
// process-wide slot that holds the one session. Pure (no GTK, no X11).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "core/types.hpp"
#include "scroll_capture/sampler.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::scroll_session {

inline constexpr const char* kSessionOver = "滚动截图已结束";
inline constexpr const char* kAnotherSession = "请先结束当前滚动截图";

// The sampler thread and the place where it leaves its result. A thread never
// joined is detached when this goes.
struct SamplerThread {
    std::thread thread;
    std::shared_ptr<std::optional<Result<RgbaImage>>> result;
    SamplerThread() = default;
    SamplerThread(SamplerThread&&) = default;
    SamplerThread& operator=(SamplerThread&&) = default;
    ~SamplerThread();
};

struct ScrollSession : scroll_capture::SamplerShared {
    shell::App* app = nullptr;
    std::string id;
    MonitorInfo monitor;
    Rect region;

    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> busy{false};

    // Opened once, when scroll_begin has finished setting up.
    void open_ready();
    bool wait_ready(std::chrono::milliseconds limit);

    void set_sampler(SamplerThread thread);
    std::optional<SamplerThread> take_sampler();
    void set_result(std::shared_ptr<const RgbaImage> image);
    std::shared_ptr<const RgbaImage> result() const;

private:
    std::mutex ready_lock_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::mutex sampler_lock_;
    std::optional<SamplerThread> sampler_;
    mutable std::mutex result_lock_;
    std::shared_ptr<const RgbaImage> result_;
};

// A new session with a random UUID (version 4) as its id.
std::shared_ptr<ScrollSession> new_session(shell::App* app, const MonitorInfo& monitor, const Rect& region);

// The slot. Whether a scrolling capture runs (the capture request and others
// refuse work while it does).
bool scroll_session_active();
std::shared_ptr<ScrollSession> current_session();
// Puts the session in an empty slot; otherwise fails with kAnotherSession.
Status occupy_slot(std::shared_ptr<ScrollSession> session);
// Empties the slot when it still holds the session with this id.
void clear_slot(const std::string& id);

}  // namespace quilmark::scroll_session

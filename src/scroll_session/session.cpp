// The scrolling-capture session record and its slot.
#include "scroll_session/session.hpp"

#include <uuid/uuid.h>

#include "running/running.hpp"

namespace quilmark::scroll_session {

namespace {
// Guards g_slot, which holds at most one session at a time.
std::mutex g_slot_lock;
std::shared_ptr<ScrollSession> g_slot;
}  // namespace

SamplerThread::~SamplerThread() {
    // Destroying a joinable std::thread calls std::terminate, so a sampler never joined is
    // detached instead.
    if (thread.joinable()) thread.detach();
}

void ScrollSession::open_ready() {
    {
        std::lock_guard lock(ready_lock_);
        ready_ = true;
    }
    // Notified after the lock is released. wait_ready checks the flag itself, so a notify that
    // comes before anyone waits is not lost. ready_ is never reset.
    ready_cv_.notify_all();
}

bool ScrollSession::wait_ready(std::chrono::milliseconds limit) {
    std::unique_lock lock(ready_lock_);
    // True once ready within `limit`; false on timeout.
    return ready_cv_.wait_for(lock, limit, [&] { return ready_; });
}

void ScrollSession::set_sampler(SamplerThread thread) {
    std::lock_guard lock(sampler_lock_);
    sampler_ = std::move(thread);
}

std::optional<SamplerThread> ScrollSession::take_sampler() {
    std::lock_guard lock(sampler_lock_);
    std::optional<SamplerThread> out = std::move(sampler_);
    // Moving out of an optional leaves it engaged with a moved-from value; the reset makes a
    // second take return none.
    sampler_.reset();
    return out;
}

void ScrollSession::set_result(std::shared_ptr<const RgbaImage> image) {
    std::lock_guard lock(result_lock_);
    result_ = std::move(image);
}

std::shared_ptr<const RgbaImage> ScrollSession::result() const {
    std::lock_guard lock(result_lock_);
    return result_;
}

std::shared_ptr<ScrollSession> new_session(shell::App* app, const MonitorInfo& monitor, const Rect& region) {
    auto s = std::make_shared<ScrollSession>();
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    // Writes 36 characters plus the terminator, which is why the buffer is 37.
    uuid_unparse_lower(raw, text);
    s->app = app;
    s->id = text;
    s->monitor = monitor;
    s->region = region;
    return s;
}

bool scroll_session_active() {
    std::lock_guard lock(g_slot_lock);
    return g_slot != nullptr;
}

std::shared_ptr<ScrollSession> current_session() {
    std::lock_guard lock(g_slot_lock);
    return g_slot;
}

Status occupy_slot(std::shared_ptr<ScrollSession> session) {
    // Registers scroll_session_active with running as the answer for ScrollingCapture before the
    // slot is taken.
    running::answer_with(running::Task::ScrollingCapture, &scroll_session_active);
    std::lock_guard lock(g_slot_lock);
    if (g_slot) return AppError::msg(kAnotherSession);
    g_slot = std::move(session);
    return {};
}

void clear_slot(const std::string& id) {
    // Declared before the guard, so it is destroyed after the unlock, and a last reference dropped
    // here is released outside the lock.
    std::shared_ptr<ScrollSession> dropped;  // released outside the lock
    std::lock_guard lock(g_slot_lock);
    if (g_slot && g_slot->id == id) dropped = std::move(g_slot);
}

}  // namespace quilmark::scroll_session

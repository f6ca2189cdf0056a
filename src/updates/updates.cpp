/*
 * Keeps one current update status and lets at most one style-sync task run at a time.
 * check_updates claims the atomic flag, records "checking" and hands run_update_task to the
 * injected spawner. The task runs the blocking sync and records "current" or "error". Each status
 * change is stored under the mutex and then emitted as compact JSON. auto_update_loop calls a
 * check once after a short delay and then hourly, for as long as its sleep callback returns true.
 */
#include "updates/updates.hpp"

#include <nlohmann/json.hpp>

namespace quilmark::updates {

std::string write_status_json(const UpdateStatus& status) {
    nlohmann::ordered_json out;
    out["phase"] = status.phase;
    out["message"] = status.message;
    out["version"] = status.version;
    return out.dump();
}

Updater::Updater(Emit emit, Spawn spawn, SyncStyles sync)
    : emit_(std::move(emit)), spawn_(std::move(spawn)), sync_(std::move(sync)) {}

void Updater::set_status(std::string phase, std::string message, std::string version) {
    UpdateStatus next{std::move(phase), std::move(message), std::move(version)};
    {
        std::lock_guard l(lock_);
        status_ = next;
    }
    // The payload is emitted after the lock is released. A listener that calls update_status
    // therefore does not block on this non-recursive mutex.
    if (emit_) emit_(write_status_json(next));
}

UpdateStatus Updater::update_status() const {
    std::lock_guard l(lock_);
    return status_;
}

bool Updater::try_claim() {
    bool expected = false;
    // The exchange succeeds only while the flag is false, so of two racing callers only one gets
    // true.
    return running_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

UpdateStatus Updater::check_updates() {
    // While a task runs, the stored status is returned unchanged.
    if (!try_claim()) return update_status();
    // The status is set before spawning so that the returned value already shows "checking".
    set_status("checking", kCheckingMessage, "");
    spawn_update_task();
    return update_status();
}

void Updater::spawn_update_task() {
    spawn_([this] { run_update_task(); });
}

void Updater::run_update_task() {
    // The flag is cleared however the task ends.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag.store(false, std::memory_order_release); }
    } clear{running_};
    set_status("checking", kCheckingMessage, "");
    bool ok = false;
    try {
        // A missing sync callback counts as a failure. A thrown exception also ends in "error",
        // and the flag is still cleared.
        ok = sync_ && sync_();
    } catch (...) {
        ok = false;
    }
    if (ok) {
        set_status("current", kCurrentMessage, "");
    } else {
        set_status("error", kErrorMessage, "");
    }
}

void auto_update_loop(const std::function<bool()>& auto_update_on, const std::function<void()>& check,
                      const std::function<bool(std::chrono::seconds)>& sleep) {
    if (!sleep(std::chrono::seconds(3))) return;
    for (;;) {
        if (auto_update_on()) check();
        if (!sleep(std::chrono::seconds(3600))) return;
    }
}

}  // namespace quilmark::updates

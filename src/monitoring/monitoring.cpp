/*
 * Connects the application to telemetry: start_telemetry decides whether it runs, spawns the
 * worker and registers a TelemetryHandle with the app, and the record functions look that handle
 * up and pass the current identity to the pings.
 */
#include "monitoring/monitoring.hpp"

#include <cstdlib>
#include <mutex>

#include "monitoring/worker.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"

namespace quilmark::monitoring {

namespace {
std::mutex source_lock;
IdentitySource identity_source;
}  // namespace

void set_identity_source(IdentitySource source) {
    std::lock_guard l(source_lock);
    identity_source = std::move(source);
}

Identity telemetry_identity(shell::App& app) {
    IdentitySource source;
    {
        std::lock_guard l(source_lock);
        // The source is copied under the lock and called outside it, so a slow source, or one that
        // calls set_identity_source, never holds or re-takes source_lock.
        source = identity_source;
    }
    if (!source) return {};
    Identity id = source(app);
    // A half-present identity counts as signed out.
    if (!id.user_id || !id.access_token) return {};
    return id;
}

void record_daily_active(shell::App& app) {
    if (!app.has_state<TelemetryHandle>()) return;
    auto& handle = app.state<TelemetryHandle>();
    record_daily_active(handle, telemetry_identity(app), std::chrono::system_clock::now(),
                        std::chrono::steady_clock::now());
}

void record_result_saved(shell::App& app, const std::string& job_id, std::optional<uint32_t> attempt) {
    if (!attempt) return;
    if (!app.has_state<TelemetryHandle>()) return;
    record_result_saved(app.state<TelemetryHandle>(), telemetry_identity(app), job_id, attempt);
}

bool start_telemetry(shell::App& app) {
    // 1.
    if (!enabled_by_environment(std::getenv("QUILMARK_TELEMETRY_ENABLED"))) return false;
    // 2.
    const fs::path data = paths::data_dir();
    if (data.empty()) return false;
    // 3.
    std::error_code ec;
    // symlink_status counts a link as the marker even when it dangles; a failure to stat reads as
    // absent.
    if (fs::exists(fs::symlink_status(data / "disable-telemetry", ec))) return false;
    // 4.
    Channel channel = make_channel();
    WorkerOptions options;
    options.outbox_path = data / "monitoring.json";
    options.data_dir = data;
    options.version = app.context().version;
    // If the thread cannot start, both channel halves are destroyed and no handle is registered,
    // so later pings find no state and return.
    if (!spawn_worker(std::move(channel.receiver), std::move(options))) return false;
    // 5.
    auto handle = std::make_shared<TelemetryHandle>(std::move(channel.sender));
    TelemetryMessage flush;
    // The "flush" records nothing but lets the worker upload events already in the outbox file.
    flush.kind = "flush";
    (void)handle->sender.try_send(std::move(flush));
    app.manage(std::move(handle));
    return true;
}

}  // namespace quilmark::monitoring

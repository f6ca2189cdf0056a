#pragma once
// The telemetry worker "quilmark-monitoring": the only reader and writer of
// the outbox; it records events, prunes them, and uploads them in batches.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "monitoring/channel.hpp"
#include "monitoring/outbox.hpp"

namespace quilmark::monitoring {

struct WorkerOptions {
    fs::path outbox_path;
    fs::path data_dir;
    std::string version;             // the application's configured version
    std::string platform = "linux";
    std::function<std::chrono::system_clock::time_point()> system_now = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
};

// QUILMARK_TELEMETRY_ENABLED: unset or not valid UTF-8: on; exactly "1": on;
// anything else: off.
bool enabled_by_environment(const char* value);

class Worker {
public:
    explicit Worker(WorkerOptions options);
    // Reads the outbox file (a fresh outbox when it is missing, too large,
    // unreadable, malformed or has a bad installation) and sets `due` = now.
    void load();
    // Steps 4-15 for one message.
    void handle(const TelemetryMessage& message);

    const Outbox& outbox() const { return outbox_; }
    std::chrono::steady_clock::time_point due() const { return due_; }

private:
    void prune();
    void upload(const TelemetryMessage& message);

    WorkerOptions options_;
    Outbox outbox_;
    std::chrono::steady_clock::time_point due_{};
};

// The loop: load, then one message at a time until every sender is gone.
void run_worker(Receiver receiver, WorkerOptions options);

// Starts the detached thread "quilmark-monitoring" (cut to 15 bytes); false
// when it cannot be started.
bool spawn_worker(Receiver receiver, WorkerOptions options);

}  // namespace quilmark::monitoring

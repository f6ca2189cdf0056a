#pragma once
// Telemetry as the rest of the application reaches it. Every call returns at
// once and reports nothing; without a running worker the pings do nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "monitoring/pings.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::monitoring {

// Where the signed-in user id and access token come from: read without
// waiting and without refreshing; a busy session counts as signed out.
using IdentitySource = std::function<Identity(shell::App&)>;
void set_identity_source(IdentitySource source);
Identity telemetry_identity(shell::App& app);

// Someone used the application today (capture trigger, capture commands,
// text recognition of a pinned capture, recording start, AI task creation).
void record_daily_active(shell::App& app);
// An AI result was saved for this job and attempt.
void record_result_saved(shell::App& app, const std::string& job_id, std::optional<uint32_t> attempt);

// The setup hook's start: the environment switch, the data folder and its
// marker, the worker, the managed handle and one "flush". True when on.
bool start_telemetry(shell::App& app);

}  // namespace quilmark::monitoring

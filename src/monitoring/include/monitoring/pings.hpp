#pragma once
// The sending side: the managed handle (sender and daily-active memo) and the
// two pings. Sending never blocks and never reports anything to the caller.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "monitoring/channel.hpp"

namespace quilmark::monitoring {

// Both present or both absent.
struct Identity {
    std::optional<std::string> user_id;
    std::optional<std::string> access_token;
};

struct DailyMemo {
    std::string day;
    std::optional<std::string> user_id;
    std::chrono::steady_clock::time_point at;
};

// Registered only while telemetry runs.
struct TelemetryHandle {
    explicit TelemetryHandle(Sender s) : sender(std::move(s)) {}
    Sender sender;
    std::atomic<uint8_t> memo_lock{0};
    std::optional<DailyMemo> daily_memo;  // guarded by memo_lock
};

// The daily-active ping: queued unless the memo shows the same day and user
// less than 300 s ago, or another call holds the memo. `system_now` gives
// the day key (UTC+8), `steady_now` the 300 s.
void record_daily_active(TelemetryHandle& handle, const Identity& identity,
                         std::chrono::system_clock::time_point system_now,
                         std::chrono::steady_clock::time_point steady_now);

// The result-saved ping: needs an attempt and an identity.
void record_result_saved(TelemetryHandle& handle, const Identity& identity, const std::string& job_id,
                         std::optional<uint32_t> attempt);

}  // namespace quilmark::monitoring

/*
 * Builds the two telemetry messages and offers them to the channel without waiting; the
 * daily-active path keeps a per-handle memo behind a try-once flag to drop repeats.
 */
#include "monitoring/pings.hpp"

#include "naming/naming.hpp"

namespace quilmark::monitoring {

void record_daily_active(TelemetryHandle& handle, const Identity& identity,
                         std::chrono::system_clock::time_point system_now,
                         std::chrono::steady_clock::time_point steady_now) {
    const std::string day = naming::date_key_utc8(system_now);
    // Try the memo's lock once: a call that overlaps another is dropped.
    uint8_t expected = 0;
    if (!handle.memo_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    const auto& memo = handle.daily_memo;
    // Example: after a send at steady 100 s, a call at 350 s is a repeat (250 < 300) but one at
    // 400 s goes out, as does any call once the day or user changes.
    const bool repeat = memo && memo->day == day && memo->user_id == identity.user_id &&
                        std::chrono::duration_cast<std::chrono::seconds>(steady_now - memo->at).count() < 300;
    if (!repeat) {
        TelemetryMessage m;
        m.user_id = identity.user_id;
        m.access_token = identity.access_token;
        m.kind = "daily_active";
        // The memo moves only when the message was queued, so a send dropped by a full channel is
        // tried again on the next call.
        if (handle.sender.try_send(std::move(m))) handle.daily_memo = DailyMemo{day, identity.user_id, steady_now};
    }
    handle.memo_lock.store(0, std::memory_order_release);
}

void record_result_saved(TelemetryHandle& handle, const Identity& identity, const std::string& job_id,
                         std::optional<uint32_t> attempt) {
    if (!attempt) return;
    // Result pings need a signed-in identity; daily-active also goes out with no user.
    if (!identity.user_id || !identity.access_token) return;
    TelemetryMessage m;
    m.user_id = identity.user_id;
    m.access_token = identity.access_token;
    m.job_id = job_id;
    m.attempt = attempt;
    m.kind = "result_saved";
    (void)handle.sender.try_send(std::move(m));
}

}  // namespace quilmark::monitoring

#pragma once
// The outbox file "monitoring.json": the installation id, the days already
// counted for daily-active, and the events not yet delivered.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quilmark::monitoring {

namespace fs = std::filesystem;

inline constexpr size_t kMaxOutboxBytes = 131072;
inline constexpr size_t kMaxEntries = 64;

struct Event {
    std::string id;
    std::string installation;
    std::string kind;
    std::string occurred_at;
    std::string platform;
    std::string version;
    std::optional<std::string> job_id;
    std::optional<uint32_t> attempt;
    bool operator==(const Event&) const = default;
};

struct Pending {
    std::optional<std::string> actor;
    Event event;
    bool operator==(const Pending&) const = default;
};

struct SeenDay {
    std::string day;
    std::optional<std::string> user_id;
    bool operator==(const SeenDay&) const = default;
};

struct Outbox {
    std::string installation;
    std::vector<SeenDay> seen;
    std::vector<Pending> pending;
    bool operator==(const Outbox&) const = default;
};

// A fresh outbox: a new installation id, empty lists.
Outbox new_outbox();

// Compact JSON with the members in the file's order.
std::string outbox_json(const Outbox& outbox);
nlohmann::ordered_json event_json(const Event& event);

// Readers (objects, or arrays read positionally). read_outbox also checks
// that the installation reads as a UUID and stores it lower-case hyphenated.
std::optional<Outbox> read_outbox(std::string_view bytes);
std::optional<Event> read_event(const nlohmann::json& value);
std::optional<SeenDay> read_seen(const nlohmann::json& value);

// A UUID in hyphenated, plain, braced or URN form, as lower-case hyphenated.
std::optional<std::string> normalize_uuid(std::string_view text);

// The `events` array of an upload: each event's members sorted by name.
nlohmann::json events_json(const std::vector<Event>& batch);
// {"environment":"production","events":[...]}, compact, members sorted.
std::string upload_body(const std::vector<Event>& batch);

void remove_sent(std::vector<Pending>& pending, const std::vector<std::string>& ids);
bool same_actor(const Pending& entry, const std::optional<std::string>& user_id);

// Creates the data folder and writes the whole file atomically.
Status write_outbox(const fs::path& data_dir, const fs::path& outbox_path, const Outbox& outbox);

// RFC 3339 UTC with "Z"; fractions of 3, 6 or 9 digits as needed.
std::string timestamp_text(std::chrono::system_clock::time_point t);
// Reads an RFC 3339 time (any offset); absent when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text);

}  // namespace quilmark::monitoring

#pragma once
// Editor sessions: a capture stored as `sessions/<id>/capture.png` with its
// description `session.json`, registered in AppState.editor_sessions. The
// editor page knows its capture only by the id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/types.hpp"
#include "app_state/state.hpp"

namespace quilmark::session_store {

// Whether a page-supplied id may name a folder: not empty, no slash, no NUL,
// not "." or "..". Anything else is an unknown session.
bool usable_id(std::string_view id);

// `sessions/<id>` of the base folder; nothing for an id that is not usable.
std::optional<std::filesystem::path> session_dir(const std::filesystem::path& base, std::string_view id);

// A fresh id: the first 10 hexadecimal digits of a random version-4 UUID.
std::string new_session_id();

// session.json: pretty-printed, two-space indent, keys id, dir, region, width,
// height, imagePath; no newline at the end.
std::string session_json(const SessionData& data);
// Reads session.json text (AppError::Json when it is not a session).
Result<SessionData> parse_session_json(std::string_view text);
// The `region` object of session.json.
Result<Rect> read_rect(const nlohmann::json& value);

// Stores the image as a new session and registers it in the map. Called by
// the capture's "edit" action and the long-image "edit" action, which then
// open the editor with windows_mgr::open_editor_window(app, id).
Result<SessionData> create_session(AppState& state, const RgbaImage& image, const Rect& region);

// The map entry of the id (read lock), or nothing.
std::optional<SessionData> find_session(const AppState& state, std::string_view id);

// Removes the map entry and, when there was one, its folder tree (a link is
// unlinked, not followed) while the write lock is held. Unknown ids do nothing.
void discard_session(AppState& state, std::string_view id);

// Whether the session can still be exported: in the map, or its session.json
// on disk.
bool session_exists(const AppState& state, std::string_view id);

struct CacheStats {
    uint64_t bytes = 0;
    uint32_t sessions = 0;
    bool operator==(const CacheStats&) const = default;
};
// {"bytes":…,"sessions":…}
std::string cache_stats_json(const CacheStats& stats);

// The walk over `sessions`: every entry counts as a session; the own sizes of
// the entries in each session folder and of the entries one level below
// them count as bytes. Errors are skipped.
CacheStats sessions_dir_stats(const std::filesystem::path& sessions);

// Empties `sessions` of the working folder and the map, then walks it again.
Result<CacheStats> clear_sessions(AppState& state);

}  // namespace quilmark::session_store

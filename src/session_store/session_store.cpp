/*
 * Keeps editor sessions both on disk and in the shared map. create_session writes capture.png and
 * session.json into a private sessions/<id> folder, and only then registers the entry, with its
 * pixels, under the write lock. find_session and session_exists read the map under the shared
 * lock; session_exists falls back to the folder on disk. discard_session and clear_sessions change
 * the map and delete folders, and clear_sessions reports what is left through the same walk as
 * sessions_dir_stats. session_json and parse_session_json are the two directions of one file
 * format, and parse_session_json checks each field's type and range.
 */
#include "session_store/session_store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/text.hpp"
#include "encode/png.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::session_store {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

bool usable_id(std::string_view id) {
    // "." or ".." would make session_dir name the sessions folder itself or its parent, and a
    // slash would reach a different folder.
    if (id.empty() || id == "." || id == "..") return false;
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::optional<fs::path> session_dir(const fs::path& base, std::string_view id) {
    if (!usable_id(id)) return std::nullopt;
    return base / "sessions" / std::string(id);
}

std::string new_session_id() {
    std::string hex;
    // Hyphens are dropped before cutting, so all ten characters are hex digits;
    // "1b4e28ba-2fa1-..." gives "1b4e28ba2f".
    for (char c : paths::new_uuid())
        if (c != '-') hex += c;
    return hex.substr(0, 10);
}

std::string session_json(const SessionData& d) {
    ordered_json region = ordered_json::object();
    region["x"] = d.region.x;
    region["y"] = d.region.y;
    region["width"] = d.region.width;
    region["height"] = d.region.height;
    // ordered_json keeps insertion order, which fixes the key order written to the file.
    ordered_json j = ordered_json::object();
    j["id"] = d.id;
    j["dir"] = d.dir;
    j["region"] = region;
    j["width"] = d.width;
    j["height"] = d.height;
    j["imagePath"] = d.image_path;
    return j.dump(2);
}

namespace {

// Accepts a JSON integer only when it fits T; floats, strings and out-of-range numbers all give
// "invalid value".
template <class T>
Result<T> integer(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return AppError::json(std::string("missing field `") + key + "`");
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<T>::max())) return T(u);
    } else if (it->is_number_integer()) {
        int64_t i = it->get<int64_t>();
        // The min check rejects negatives for unsigned T (-1 against 0), and the max check rejects
        // numbers that are too large; for int32_t, 3000000000 arrives as unsigned and fails there.
        if (i >= int64_t(std::numeric_limits<T>::min()) && (i < 0 || uint64_t(i) <= uint64_t(std::numeric_limits<T>::max())))
            return T(i);
    }
    return AppError::json(std::string("invalid value for `") + key + "`");
}

Result<std::string> string_field(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return AppError::json(std::string("missing field `") + key + "`");
    if (!it->is_string()) return AppError::json(std::string("invalid type for `") + key + "`");
    return it->get<std::string>();
}

}  // namespace

Result<Rect> read_rect(const json& v) {
    if (!v.is_object()) return AppError::json("invalid type for `region`");
    auto x = integer<int32_t>(v, "x");
    if (!x) return x.take_error();
    auto y = integer<int32_t>(v, "y");
    if (!y) return y.take_error();
    auto w = integer<uint32_t>(v, "width");
    if (!w) return w.take_error();
    auto h = integer<uint32_t>(v, "height");
    if (!h) return h.take_error();
    return Rect{*x, *y, *w, *h};
}

Result<SessionData> parse_session_json(std::string_view text) {
    // Parsing without exceptions yields a discarded value on bad syntax instead of throwing.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return AppError::json("session.json is not valid JSON");
    if (!j.is_object()) return AppError::json("session.json is not an object");
    SessionData d;
    auto id = string_field(j, "id");
    if (!id) return id.take_error();
    auto dir = string_field(j, "dir");
    if (!dir) return dir.take_error();
    auto region_it = j.find("region");
    if (region_it == j.end()) return AppError::json("missing field `region`");
    auto region = read_rect(*region_it);
    if (!region) return region.take_error();
    auto w = integer<uint32_t>(j, "width");
    if (!w) return w.take_error();
    auto h = integer<uint32_t>(j, "height");
    if (!h) return h.take_error();
    auto image = string_field(j, "imagePath");
    if (!image) return image.take_error();
    // Fields are moved in only after every check has passed; pixels stays at its default, and only
    // create_session fills it.
    d.id = std::move(*id);
    d.dir = std::move(*dir);
    d.region = *region;
    d.width = *w;
    d.height = *h;
    d.image_path = std::move(*image);
    return d;
}

namespace {

// A session's files are the user's alone.
Status write_text(const fs::path& path, std::string_view bytes) { return storage::write_new_private_file(path, bytes); }

}  // namespace

Result<SessionData> create_session(AppState& state, const RgbaImage& image, const Rect& region) {
    const std::string id = new_session_id();
    // Cannot be empty, since a fresh id is hex digits and never contains a slash, ".", or "..".
    const fs::path dir = *session_dir(state.data_dir, id);
    QM_TRY(paths::make_private_dirs(dir));

    auto png = encode::png::encode_png(image, true);
    if (!png) return png.take_error();
    const fs::path image_path = dir / "capture.png";
    QM_TRY(write_text(image_path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));

    // dir is stored verbatim and later dumped with the strict handler, which would throw on
    // invalid UTF-8; image_path is dir plus an ASCII name, so the lossy conversion leaves it
    // unchanged.
    if (!text::is_valid_utf8(dir.native())) return AppError::json("the session folder's path is not valid UTF-8");
    SessionData data;
    data.id = id;
    data.dir = dir.native();
    data.region = region;
    data.width = image.width;
    data.height = image.height;
    data.image_path = text::lossy_utf8(image_path.native());
    QM_TRY(write_text(dir / "session.json", session_json(data)));
    // The pixels exist only in memory; session.json does not describe them.
    data.pixels = std::make_shared<const RgbaImage>(image);

    {
        std::unique_lock lock(state.editor_sessions.lock);
        // Registered last, so at creation time a map entry always has its files on disk; an
        // existing entry with the same id is replaced.
        state.editor_sessions.value.insert_or_assign(id, data);
    }
    return data;
}

std::optional<SessionData> find_session(const AppState& state, std::string_view id) {
    std::shared_lock lock(state.editor_sessions.lock);
    auto it = state.editor_sessions.value.find(std::string(id));
    if (it == state.editor_sessions.value.end()) return std::nullopt;
    // Returns a copy that stays valid after the lock is released; the pixels are shared through
    // the shared_ptr, not duplicated.
    return it->second;
}

void discard_session(AppState& state, std::string_view id) {
    std::unique_lock lock(state.editor_sessions.lock);
    auto it = state.editor_sessions.value.find(std::string(id));
    if (it == state.editor_sessions.value.end()) return;
    // Copied before erase, because erase invalidates the iterator that holds the path.
    const fs::path dir = it->second.dir;
    state.editor_sessions.value.erase(it);
    std::error_code ec;
    fs::remove_all(dir, ec);  // a link is removed itself, never followed
}

bool session_exists(const AppState& state, std::string_view id) {
    // The disk check also finds sessions whose session.json exists but which are not in the map.
    if (find_session(state, id)) return true;
    auto dir = session_dir(state.data_dir, id);
    if (!dir) return false;
    std::error_code ec;
    return fs::is_regular_file(*dir / "session.json", ec);
}

std::string cache_stats_json(const CacheStats& s) {
    ordered_json j = ordered_json::object();
    j["bytes"] = s.bytes;
    j["sessions"] = s.sessions;
    return j.dump();
}

namespace {

// lstat measures a link itself, never its target; an entry that cannot be examined counts 0.
uint64_t own_size(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

}  // namespace

CacheStats sessions_dir_stats(const fs::path& sessions) {
    CacheStats out;
    std::error_code ec;
    fs::directory_iterator top(sessions, ec);
    if (ec) return out;
    // Every top entry counts as a session, including plain files; an iteration error stops only
    // the loop at its own level.
    for (; top != fs::directory_iterator(); top.increment(ec)) {
        if (ec) break;
        ++out.sessions;
        std::error_code ec2;
        fs::directory_iterator inner(top->path(), ec2);
        if (ec2) continue;
        for (; inner != fs::directory_iterator(); inner.increment(ec2)) {
            if (ec2) break;
            out.bytes += own_size(inner->path());
            std::error_code ec3;
            // Only a real folder is listed; a link to one is not followed.
            if (!fs::is_directory(fs::symlink_status(inner->path(), ec3))) continue;
            fs::directory_iterator deep(inner->path(), ec3);
            if (ec3) continue;
            for (; deep != fs::directory_iterator(); deep.increment(ec3)) {
                if (ec3) break;
                out.bytes += own_size(deep->path());
            }
        }
    }
    return out;
}

Result<CacheStats> clear_sessions(AppState& state) {
    const fs::path sessions = state.data_dir / "sessions";
    std::error_code ec;
    // Removal errors are ignored; recreating the folder is the step whose failure is reported.
    fs::remove_all(sessions, ec);
    QM_TRY(paths::make_private_dirs(sessions));
    {
        std::unique_lock lock(state.editor_sessions.lock);
        state.editor_sessions.value.clear();
    }
    // Walks the fresh folder, so the result shows only what appeared after the removal.
    return sessions_dir_stats(sessions);
}

}  // namespace quilmark::session_store

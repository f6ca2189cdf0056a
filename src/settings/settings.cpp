#include "settings/settings.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"
#include "styles/valid_ratio.hpp"

namespace quilmark {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

Settings Settings::defaults() {
    Settings s;
    s.save_directory = settings::default_save_directory();
    return s;
}

namespace settings {

namespace {

constexpr const char* kKeys[] = {
    "aiOutputRatio", "aiStyle", "autoUpdate", "captureShortcut", "saveDirectory", "captureFlow", "theme",
    "language", "copyAfterCapture", "captureCursor", "playSound", "showMagnifier", "startWithWindows",
    "captureDelaySeconds", "hideDesktopIcons", "printScreenCapture", "takeWinShiftS", "onboarded",
    "snippingKeyRestore", "disabledHotkeysRestore"};

bool is_known_key(std::string_view k) {
    for (const char* known : kKeys)
        if (k == known) return true;
    return false;
}

bool exists_following_links(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Errors of the reader carry the key they are about.
AppError bad(const std::string& key, const std::string& what) {
    return AppError::json("settings key `" + key + "`: " + what);
}

Status read_text(const json& v, const std::string& key, std::string& out) {
    if (!v.is_string()) return bad(key, "expected a string");
    out = v.get<std::string>();
    return {};
}

Status read_bool(const json& v, const std::string& key, bool& out) {
    if (!v.is_boolean()) return bad(key, "expected a boolean");
    out = v.get<bool>();
    return {};
}

Status read_u32(const json& v, const std::string& key, uint32_t& out) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
        out = uint32_t(v.get<uint64_t>());
        return {};
    }
    if (v.is_number_integer() && v.get<int64_t>() == 0) {  // "-0"
        out = 0;
        return {};
    }
    return bad(key, "expected an integer from 0 to 4294967295");
}

template <class E, size_t N>
Status read_enum(const json& v, const std::string& key, const std::pair<const char*, E> (&table)[N], E& out) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        for (const auto& [text, value] : table)
            if (s == text) {
                out = value;
                return {};
            }
    }
    std::string expected;
    for (const auto& [text, value] : table) expected += (expected.empty() ? "" : ", ") + std::string("\"") + text + "\"";
    return bad(key, "expected one of " + expected);
}

const std::pair<const char*, CaptureFlow> kFlows[] = {{"toolbar", CaptureFlow::Toolbar},
                                                      {"instant", CaptureFlow::Instant}};
const std::pair<const char*, Theme> kThemes[] = {
    {"sistema", Theme::Sistema}, {"claro", Theme::Claro}, {"oscuro", Theme::Oscuro}};
const std::pair<const char*, Language> kLanguages[] = {
    {"sistema", Language::Sistema}, {"es", Language::Es}, {"en", Language::En}, {"zh-CN", Language::ZhCN}};

Status read_key(Settings& s, const std::string& k, const json& v) {
    if (k == "aiOutputRatio") return read_text(v, k, s.ai_output_ratio);
    if (k == "aiStyle") return read_text(v, k, s.ai_style);
    if (k == "autoUpdate") return read_bool(v, k, s.auto_update);
    if (k == "captureShortcut") return read_text(v, k, s.capture_shortcut);
    if (k == "saveDirectory") return read_text(v, k, s.save_directory);
    if (k == "captureFlow") return read_enum(v, k, kFlows, s.capture_flow);
    if (k == "theme") return read_enum(v, k, kThemes, s.theme);
    if (k == "language") return read_enum(v, k, kLanguages, s.language);
    if (k == "copyAfterCapture") return read_bool(v, k, s.copy_after_capture);
    if (k == "captureCursor") return read_bool(v, k, s.capture_cursor);
    if (k == "playSound") return read_bool(v, k, s.play_sound);
    if (k == "showMagnifier") return read_bool(v, k, s.show_magnifier);
    if (k == "startWithWindows") return read_bool(v, k, s.start_with_windows);
    if (k == "captureDelaySeconds") return read_u32(v, k, s.capture_delay_seconds);
    if (k == "hideDesktopIcons") return read_bool(v, k, s.hide_desktop_icons);
    if (k == "printScreenCapture") return read_bool(v, k, s.print_screen_capture);
    if (k == "takeWinShiftS") return read_bool(v, k, s.take_win_shift_s);
    if (k == "onboarded") return read_bool(v, k, s.onboarded);
    if (k == "snippingKeyRestore") {
        if (v.is_null()) {
            s.snipping_key_restore.reset();
            return {};
        }
        uint32_t n = 0;
        QM_TRY(read_u32(v, k, n));
        s.snipping_key_restore = n;
        return {};
    }
    if (k == "disabledHotkeysRestore") {
        if (v.is_null()) {
            s.disabled_hotkeys_restore.reset();
            return {};
        }
        std::string t;
        QM_TRY(read_text(v, k, t));
        s.disabled_hotkeys_restore = std::move(t);
        return {};
    }
    return {};  // unknown keys are skipped
}

ordered_json to_ordered(const Settings& s) {
    ordered_json j;
    j["aiOutputRatio"] = s.ai_output_ratio;
    j["aiStyle"] = s.ai_style;
    j["autoUpdate"] = s.auto_update;
    j["captureShortcut"] = s.capture_shortcut;
    j["saveDirectory"] = s.save_directory;
    j["captureFlow"] = to_text(s.capture_flow);
    j["theme"] = to_text(s.theme);
    j["language"] = to_text(s.language);
    j["copyAfterCapture"] = s.copy_after_capture;
    j["captureCursor"] = s.capture_cursor;
    j["playSound"] = s.play_sound;
    j["showMagnifier"] = s.show_magnifier;
    j["startWithWindows"] = s.start_with_windows;
    j["captureDelaySeconds"] = s.capture_delay_seconds;
    j["hideDesktopIcons"] = s.hide_desktop_icons;
    j["printScreenCapture"] = s.print_screen_capture;
    j["takeWinShiftS"] = s.take_win_shift_s;
    j["onboarded"] = s.onboarded;
    j["snippingKeyRestore"] = s.snipping_key_restore ? ordered_json(*s.snipping_key_restore) : ordered_json(nullptr);
    j["disabledHotkeysRestore"] =
        s.disabled_hotkeys_restore ? ordered_json(*s.disabled_hotkeys_restore) : ordered_json(nullptr);
    return j;
}

enum class FileRead { Read, Missing, Failed };

// The whole file; Failed when it is there but cannot be read (no
// permission, an I/O error, a folder in its place).
FileRead read_whole_file(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return FileRead::Failed;
        }
        if (n == 0) break;
        bytes.append(buf, size_t(n));
    }
    ::close(fd);
    out = std::move(bytes);
    return FileRead::Read;
}

// Moves the file to settings.json.roto, or, when that is taken, to the first
// free settings.json.roto.<n>: a copy set aside earlier is never replaced.
bool set_aside(const fs::path& path) {
    fs::path first = path;
    first.replace_extension("json.roto");
    for (unsigned n = 0; n < 1000; ++n) {
        const fs::path target = n == 0 ? first : fs::path(first.string() + "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without exclusive renames: look before moving.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        return ::rename(path.c_str(), target.c_str()) == 0;
    }
    return false;
}

// Files that were there at the load but whose content was not used and is
// still in place: the next save sets them aside first, never over them.
std::mutex kept_lock;
std::set<fs::path> kept_files;

void keep_until_saved(const fs::path& path, bool keep) {
    std::lock_guard lock(kept_lock);
    if (keep)
        kept_files.insert(path);
    else
        kept_files.erase(path);
}

// Before a save replaces `path`: a file the load could not use is moved
// aside; when it cannot be, the save must not go on.
Status make_room_for_save(const fs::path& path) {
    std::lock_guard lock(kept_lock);
    if (!kept_files.contains(path)) return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        kept_files.erase(path);
        return {};
    }
    if (!set_aside(path))
        return AppError::io_errno(errno, "the settings file that could not be read is kept: " + path.string());
    kept_files.erase(path);
    return {};
}

// Reads the text once with the shared reader: a known key given twice in
// the root object is an error; the file's other objects and unknown keys may
// repeat theirs.
Result<nlohmann::json> parse_settings(std::string_view json_text) {
    constexpr json_reader::Class kRoot = 1;
    json_reader::Rules rules;
    rules.classify = [](const json_reader::Opening& at) { return at.at_root ? kRoot : json_reader::kPlain; };
    rules.repeats = [](json_reader::Class object, std::string_view key) {
        return object == kRoot && is_known_key(key) ? json_reader::Repeats::Refused : json_reader::Repeats::Allowed;
    };
    auto read = json_reader::read(json_text, rules);
    if (!read && read.refusal->why == json_reader::Refusal::Why::Syntax) return AppError::json(read.refusal->text);
    if (!read) return bad(read.refusal->text, "given twice");
    return std::move(read.value);
}

}  // namespace

std::string_view to_text(CaptureFlow v) { return kFlows[int(v)].first; }
std::string_view to_text(Theme v) { return kThemes[int(v)].first; }
std::string_view to_text(Language v) { return kLanguages[int(v)].first; }

std::string default_save_directory() {
    const char* home = std::getenv("HOME");
    if (home) {
        fs::path pictures = fs::path(home) / "Pictures";
        if (exists_following_links(pictures.string())) return text::lossy_utf8((pictures / "Quilmark").string());
    }
    // No <home>/Pictures: the desktop's own pictures folder, else the home folder;
    // never a path relative to wherever the application was started.
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); special && *special)
        return text::lossy_utf8((fs::path(special) / "Quilmark").string());
    return text::lossy_utf8(home && *home ? home : g_get_home_dir());
}

Result<Settings> read_settings_value(const json& value) {
    if (!value.is_object()) return AppError::json("settings must be a JSON object");
    Settings s = Settings::defaults();
    for (const auto& [key, v] : value.items()) QM_TRY(read_key(s, key, v));
    return s;
}

Result<Settings> read_settings(std::string_view json_text) {
    auto value = parse_settings(json_text);
    if (!value) return value.take_error();
    return read_settings_value(*value);
}

std::string serialize_settings(const Settings& s) {
    return to_ordered(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string serialize_settings_pretty(const Settings& s) {
    return to_ordered(s).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<fs::path> settings_path() {
    // The settings are the user's alone: the folder is 0700 from its creation.
    const fs::path dir = paths::config_dir();
    QM_TRY(paths::make_private_dirs(dir));
    return dir / "settings.json";
}

Settings load_settings_from(const fs::path& path) {
    std::string bytes;
    const FileRead got = read_whole_file(path, bytes);
    // A file that is there but cannot be read stays where it is: it may read
    // again at the next start. Only a save moves it aside, first.
    keep_until_saved(path, got == FileRead::Failed);
    if (got != FileRead::Read) return Settings::defaults();
    // Not UTF-8, or not settings: set aside too, or the next save would
    // silently overwrite it. Should the move fail, the next save tries again.
    auto set_aside_now = [&] {
        if (!set_aside(path)) keep_until_saved(path, true);
        return Settings::defaults();
    };
    if (!text::is_valid_utf8(bytes)) return set_aside_now();
    std::string_view txt = bytes;
    while (txt.substr(0, 3) == "\xEF\xBB\xBF") txt.remove_prefix(3);
    auto value = parse_settings(txt);
    if (!value) return set_aside_now();
    auto read = read_settings_value(*value);
    if (!read) return set_aside_now();
    Settings s = std::move(read).value();
    // A file written before the first-run flag existed counts as onboarded.
    if (!value->contains("onboarded")) s.onboarded = true;
    if (!styles::valid_ratio(s.ai_output_ratio)) s.ai_output_ratio = "auto";
    return s;
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return Settings::defaults();
    return load_settings_from(*path);
}

Status save_settings_to(const fs::path& path, const Settings& s) {
    QM_TRY(make_room_for_save(path));
    return storage::write_atomic(path, serialize_settings_pretty(s));
}

Status save_settings(const Settings& s) {
    auto path = settings_path();
    if (!path) return path.take_error();
    return save_settings_to(*path, s);
}

}  // namespace settings
}  // namespace quilmark

#pragma once
// The user's settings: the record, its file settings.json and its JSON forms.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace quilmark {

enum class CaptureFlow { Toolbar, Instant };
enum class Theme { Sistema, Claro, Oscuro };
enum class Language { Sistema, Es, En, ZhCN };

// Fields in the order of the file's keys.
struct Settings {
    std::string ai_output_ratio = "auto";
    std::string ai_style = "minimal";
    bool auto_update = true;
    std::string capture_shortcut = "CmdOrCtrl+Shift+2";
    std::string save_directory;
    CaptureFlow capture_flow = CaptureFlow::Toolbar;
    Theme theme = Theme::Sistema;
    Language language = Language::Sistema;
    bool copy_after_capture = true;
    bool capture_cursor = true;
    bool play_sound = false;
    bool show_magnifier = true;
    bool start_with_windows = false;
    uint32_t capture_delay_seconds = 0;
    bool hide_desktop_icons = false;
    bool print_screen_capture = false;
    bool take_win_shift_s = false;
    bool onboarded = false;
    std::optional<uint32_t> snipping_key_restore;
    std::optional<std::string> disabled_hotkeys_restore;

    // The defaults, with the default save folder computed now.
    static Settings defaults();
    bool operator==(const Settings&) const = default;
};

namespace settings {

namespace fs = std::filesystem;

// <home>/Pictures/Quilmark when <home>/Pictures exists; else the desktop's
// pictures folder joined with "Quilmark"; else the home folder.
std::string default_save_directory();

// The reader: a JSON object text (a known key given twice is an error) or an
// already parsed value. Unknown keys are skipped; missing keys take defaults.
Result<Settings> read_settings(std::string_view json_text);
Result<Settings> read_settings_value(const nlohmann::json& value);

// Compact JSON (command answers, overlay payload) and the file's pretty form.
std::string serialize_settings(const Settings& s);
std::string serialize_settings_pretty(const Settings& s);

// <config folder>/settings.json, creating the folder (0700, and any missing
// folder above it too).
Result<fs::path> settings_path();

// The start-up load; never fails. A file that is not settings (not parsable,
// or not valid UTF-8) is set aside as settings.json.roto, or settings.json.roto.<n>
// when copies set aside before are there, and the defaults are used. A file
// that cannot be read at all is left in place with the defaults used; the
// first save of this run sets it aside the same way before writing, and
// fails rather than replace it when it cannot.
Settings load_settings();
Settings load_settings_from(const fs::path& path);

// Writes the whole file through storage::write_atomic (after setting aside
// a file the load could not read, as above).
Status save_settings(const Settings& s);
Status save_settings_to(const fs::path& path, const Settings& s);

// One of "zh-CN", "es", "en": the system's preferred language, probed once.
std::string system_language();
// The mapping rule applied to a list of language tags (first token decides).
std::string language_from_tags(std::string_view tags);
// "es", "en" or "zh-CN"; "sistema" resolves through system_language().
std::string language_code(Language language);

// Enum texts as written in JSON.
std::string_view to_text(CaptureFlow v);
std::string_view to_text(Theme v);
std::string_view to_text(Language v);

}  // namespace settings
}  // namespace quilmark

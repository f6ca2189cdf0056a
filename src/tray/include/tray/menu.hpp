#pragma once
// The tray menu as plain data, and its texts in the three languages:
//   Quilmark · <version>   (disabled)
//   ----
//   capture / folder / settings
//   ----
//   quit
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::tray {

inline constexpr std::string_view kTrayId = "dornavel";
inline constexpr std::string_view kTooltip = "Quilmark";
inline constexpr std::string_view kVersionItemId = "quilmark-version";

// One entry of a menu: an item with an id, or a separator line.
struct MenuItem {
    std::string id;  // empty for a separator
    std::string label;
    bool enabled = true;
    bool separator = false;

    static MenuItem item(std::string id, std::string label, bool enabled = true) {
        return MenuItem{std::move(id), std::move(label), enabled, false};
    }
    static MenuItem separator_line() { return MenuItem{{}, {}, false, true}; }
    bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// "Quilmark · 0.2.38".
std::string version_label(std::string_view version);

// The label of "capture", "folder", "settings" or "quit": Spanish for "es",
// Chinese for "zh-CN", English for any other code. No value for other ids.
std::optional<std::string> action_label(std::string_view language_code, std::string_view id);

// True for the four ids that carry out an action.
bool is_action(std::string_view id);

// The whole menu in the language of the code.
Menu tray_menu(std::string_view language_code, std::string_view version);

}  // namespace quilmark::tray

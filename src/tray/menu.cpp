/*
 * Builds the tray menu from a fixed table of four actions, each labelled in English, Spanish and
 * Chinese. action_label picks a column by exact language code and falls back to English. tray_menu
 * puts a disabled version item and a separator first, then the actions, with one more separator
 * before "quit".
 */
#include "tray/menu.hpp"

#include <array>

namespace quilmark::tray {

namespace {

struct Labels {
    std::string_view id, en, es, zh;
};

constexpr std::array<Labels, 4> kActions = {{
    {"capture", "Capture Region", "Capturar región", "区域截图"},
    {"folder", "Open Screenshots Folder", "Abrir la carpeta", "打开截图文件夹"},
    {"settings", "Settings", "Ajustes", "设置"},
    {"quit", "Quit", "Salir", "退出"},
}};

}  // namespace

std::string version_label(std::string_view version) {
    std::string out = "Quilmark · ";
    out += version;
    return out;
}

// Matching is exact, so "es-MX" or "zh-TW" get English; an id outside the table gets no value.
std::optional<std::string> action_label(std::string_view language_code, std::string_view id) {
    for (const Labels& l : kActions) {
        if (l.id != id) continue;
        if (language_code == "es") return std::string(l.es);
        if (language_code == "zh-CN") return std::string(l.zh);
        return std::string(l.en);
    }
    return std::nullopt;
}

bool is_action(std::string_view id) {
    for (const Labels& l : kActions)
        if (l.id == id) return true;
    return false;
}

Menu tray_menu(std::string_view language_code, std::string_view version) {
    Menu menu;
    menu.push_back(MenuItem::item(std::string(kVersionItemId), version_label(version), false));
    menu.push_back(MenuItem::separator_line());
    for (const Labels& l : kActions) {
        if (l.id == "quit") menu.push_back(MenuItem::separator_line());
        // Every id here comes from kActions, so action_label always returns a value.
        menu.push_back(MenuItem::item(std::string(l.id), *action_label(language_code, l.id)));
    }
    return menu;
}

}  // namespace quilmark::tray

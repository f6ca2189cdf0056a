/*
 * Checks the tray menu's item list for each supported language code, the English fallback for
 * every other code, the version line's text, and which ids count as actions. A helper builds the
 * expected menu, so the three language cases differ only in their four action labels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/menu.hpp"

namespace tr = quilmark::tray;

namespace {
// Builds the seven-item menu the tests expect: the version entry made with a third argument of
// false, a separator, three actions, another separator, then quit. Only the labels change between
// languages.
tr::Menu expected(const char* capture, const char* folder, const char* settings, const char* quit) {
    return {tr::MenuItem::item("quilmark-version", "Quilmark · 0.2.38", false),
            tr::MenuItem::separator_line(),
            tr::MenuItem::item("capture", capture),
            tr::MenuItem::item("folder", folder),
            tr::MenuItem::item("settings", settings),
            tr::MenuItem::separator_line(),
            tr::MenuItem::item("quit", quit)};
}
}  // namespace

TEST(TrayMenu, LabelsInEachLanguageAndOrder) {
    EXPECT_EQ(tr::tray_menu("en", "0.2.38"),
              expected("Capture Region", "Open Screenshots Folder", "Settings", "Quit"));
    EXPECT_EQ(tr::tray_menu("es", "0.2.38"), expected("Capturar región", "Abrir la carpeta", "Ajustes", "Salir"));
    EXPECT_EQ(tr::tray_menu("zh-CN", "0.2.38"), expected("区域截图", "打开截图文件夹", "设置", "退出"));
}

// Codes are matched exactly and case-sensitively, so "ES", the bare "zh", "zh-TW" and the empty
// code all fall back to English.
TEST(TrayMenu, AnyOtherCodeGivesEnglish) {
    for (const char* code : {"fr", "", "zh", "ES", "zh-TW"})
        EXPECT_EQ(tr::action_label(code, "capture"), "Capture Region") << code;
}

TEST(TrayMenu, VersionLineAndActionIds) {
    EXPECT_EQ(tr::version_label("1.0.0-beta.2"), "Quilmark · 1.0.0-beta.2");
    for (const char* id : {"capture", "folder", "settings", "quit"}) EXPECT_TRUE(tr::is_action(id)) << id;
    // The version entry's id, the empty id, a differently cased "Quit" and an unknown id are
    // neither actions nor given a label.
    for (const char* id : {"quilmark-version", "", "Quit", "open"}) {
        EXPECT_FALSE(tr::is_action(id)) << id;
        EXPECT_FALSE(tr::action_label("en", id).has_value()) << id;
    }
}

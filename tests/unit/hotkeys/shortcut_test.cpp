/*
 * Checks the hotkey text parser from several sides. Spellings of one combination that differ in
 * alias, case, order, repeated modifiers or spaces must parse to one Shortcut, distinct
 * combinations must compare unequal, and malformed texts must yield an empty result. It also
 * checks that to_text gives a readable form that parses back to the same value. Finally it checks
 * that keysym_for maps each accepted key code to an X11 keysym and returns 0 for an unknown code.
 * Every expectation compares hk::parse output against a Shortcut built from a modifier bitmask and
 * a canonical key code name.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

#include "hotkeys/shortcut.hpp"

namespace hk = quilmark::hotkeys;

namespace {
// Builds an expected value from modifier flags joined with | and a canonical code name; 0 means no
// modifier, as in the PrintScreen and F24 rows.
hk::Shortcut sc(std::uint8_t mods, std::string code) { return hk::Shortcut{mods, std::move(code)}; }
}  // namespace

TEST(ShortcutParse, TextsOfOneCombinationGiveOneValue) {
    // Rows that share an expected value show the aliases. CmdOrCtrl, CommandOrControl and control
    // set kCtrl, while Cmd, command, Meta and Super set kSuper. A bare 2 becomes Digit2, Up
    // becomes ArrowUp, num1 becomes Numpad1 and Esc becomes Escape.
    const std::vector<std::pair<std::string, hk::Shortcut>> cases = {
        {"CmdOrCtrl+Shift+2", sc(hk::kCtrl | hk::kShift, "Digit2")},
        {"Ctrl+Shift+Digit2", sc(hk::kCtrl | hk::kShift, "Digit2")},
        {"control+SHIFT+digit2", sc(hk::kCtrl | hk::kShift, "Digit2")},
        {"Shift+CommandOrControl+2", sc(hk::kCtrl | hk::kShift, "Digit2")},
        {"Super+Shift+KeyS", sc(hk::kSuper | hk::kShift, "KeyS")},
        {"Cmd+Shift+S", sc(hk::kSuper | hk::kShift, "KeyS")},
        {"command+shift+s", sc(hk::kSuper | hk::kShift, "KeyS")},
        {"Meta+Shift+KeyS", sc(hk::kSuper | hk::kShift, "KeyS")},
        {"Alt+F4", sc(hk::kAlt, "F4")},
        {"Option+f4", sc(hk::kAlt, "F4")},
        {"PrintScreen", sc(0, "PrintScreen")},
        {"F24", sc(0, "F24")},
        {"Ctrl+Up", sc(hk::kCtrl, "ArrowUp")},
        {"Ctrl+ArrowUp", sc(hk::kCtrl, "ArrowUp")},
        {"Ctrl+-", sc(hk::kCtrl, "Minus")},
        {"Ctrl+Minus", sc(hk::kCtrl, "Minus")},
        {"Ctrl+=", sc(hk::kCtrl, "Equal")},
        {"Ctrl+Return", sc(hk::kCtrl, "Enter")},
        {"Esc", sc(0, "Escape")},
        {"Ctrl+num1", sc(hk::kCtrl, "Numpad1")},
        {"Ctrl+Numpad1", sc(hk::kCtrl, "Numpad1")},
        {"Ctrl+Ctrl+A", sc(hk::kCtrl, "KeyA")},
        {" Ctrl + Shift + 2 ", sc(hk::kCtrl | hk::kShift, "Digit2")},
    };
    // ASSERT_TRUE stops at the first text that fails to parse, so the dereference of got below
    // never reads an empty optional; each text is streamed into its failure message to name the
    // row.
    for (const auto& [text, want] : cases) {
        auto got = hk::parse(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, want) << text;
    }
}

TEST(ShortcutParse, DifferentCombinationsDiffer) {
    EXPECT_NE(*hk::parse("Ctrl+Shift+2"), *hk::parse("Ctrl+2"));
    EXPECT_NE(*hk::parse("Ctrl+Shift+2"), *hk::parse("Super+Shift+2"));
    // The digit-row key and the numpad key must stay distinct codes even though both are typed as
    // 2.
    EXPECT_NE(*hk::parse("Ctrl+2"), *hk::parse("Ctrl+Numpad2"));
    EXPECT_NE(*hk::parse("Alt+S"), *hk::parse("Alt+D"));
}

TEST(ShortcutParse, MalformedTextsHaveNoValue) {
    // Covers empty parts, a modifier with no key, two keys, a key in a modifier's place, unknown
    // names, a two-digit key, F25 past F24, the name Plus, a blank part between pluses and a
    // full-width digit.
    for (const char* text : {"", "+", "Ctrl+", "+S", "Ctrl++S", "Ctrl+Shift", "Shift", "Ctrl+S+D", "S+2",
                             "Ctrl+Foo", "Hyper+S", "Ctrl+Shift+22", "Ctrl+F25", "Ctrl+Plus", "Ctrl+ +S",
                             "Ctrl+Shift+２"}) {
        EXPECT_FALSE(hk::parse(text).has_value()) << text;
    }
}

TEST(ShortcutText, ReadableAndParsesBack) {
    // The CmdOrCtrl alias comes back as Ctrl and the KeyS code as just S.
    EXPECT_EQ(hk::to_text(*hk::parse("CmdOrCtrl+Shift+2")), "Ctrl+Shift+2");
    EXPECT_EQ(hk::to_text(*hk::parse("Shift+Super+KeyS")), "Shift+Super+S");
    EXPECT_EQ(hk::to_text(*hk::parse("PrintScreen")), "PrintScreen");
    for (const char* text : {"Alt+Shift+Super+Ctrl+F12", "Ctrl+ArrowLeft", "Ctrl+-", "Ctrl+\\", "Ctrl+`",
                             "Ctrl+numdec", "Ctrl+Space", "Alt+'"}) {
        const auto value = hk::parse(text);
        ASSERT_TRUE(value) << text;
        // Comparing the two optionals checks both that the readable text parses and that it gives
        // the same value, so a to_text output the parser rejects also fails here.
        EXPECT_EQ(hk::parse(hk::to_text(*value)), value) << text << " -> " << hk::to_text(*value);
    }
}

TEST(ShortcutKeysym, KeysGrabTheirX11Keysyms) {
    EXPECT_EQ(hk::keysym_for("KeyS"), std::uint32_t(XK_s));
    EXPECT_EQ(hk::keysym_for("Digit2"), std::uint32_t(XK_2));
    EXPECT_EQ(hk::keysym_for("F13"), std::uint32_t(XK_F13));
    EXPECT_EQ(hk::keysym_for("PrintScreen"), std::uint32_t(XK_Print));
    EXPECT_EQ(hk::keysym_for("ArrowDown"), std::uint32_t(XK_Down));
    EXPECT_EQ(hk::keysym_for("Numpad7"), std::uint32_t(XK_KP_7));
    EXPECT_EQ(hk::keysym_for("Quote"), std::uint32_t(XK_apostrophe));
    // An unknown code gives 0, which the loop below treats as the failure sign.
    EXPECT_EQ(hk::keysym_for("Nope"), 0u);
    // Every key the parser accepts has a keysym.
    for (const char* text : {"A", "Z", "0", "9", "F1", "F24", "Space", "Enter", "Escape", "Tab", "Backspace",
                             "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left",
                             "Right", "-", "=", "[", "]", "\\", ";", "'", ",", ".", "/", "`", "num0", "num9",
                             "numadd", "numsub", "nummult", "numdiv", "numdec", "NumpadEnter"}) {
        // Each typed name, aliases such as Up and num0 included, is parsed first so keysym_for
        // sees the canonical code rather than the text.
        auto value = hk::parse(text);
        ASSERT_TRUE(value) << text;
        EXPECT_NE(hk::keysym_for(value->code), 0u) << text;
    }
}

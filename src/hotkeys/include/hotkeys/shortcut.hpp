#pragma once
// Global-shortcut values and the accelerator texts the settings use, such as
// "CmdOrCtrl+Shift+2", "PrintScreen" or "Super+Shift+KeyS".
//
// A text is modifier names and exactly one key name joined by "+". Names are
// matched without regard to case. Modifiers: "CmdOrCtrl" (and
// "CommandOrControl"), "Ctrl" and "Control" are Ctrl; "Super", "Cmd",
// "Command" and "Meta" the Super key; "Alt" and "Option" Alt; "Shift" Shift.
// Keys take their KeyboardEvent.code name ("KeyS", "Digit2", "ArrowUp",
// "Minus", "Numpad1", ...) or the short accelerator form ("S", "2", "Up",
// "-", "num1", ...). Two texts naming the same combination give equal values.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmark::hotkeys {

// Modifier bits of a Shortcut.
inline constexpr std::uint8_t kCtrl = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kShift = 4;
inline constexpr std::uint8_t kSuper = 8;

struct Shortcut {
    std::uint8_t modifiers = 0;  // kCtrl | kAlt | kShift | kSuper
    std::string code;            // the key's KeyboardEvent.code name, e.g. "Digit2"

    auto operator<=>(const Shortcut&) const = default;
    bool operator==(const Shortcut&) const = default;
};

// No value for an empty text or part, no key, two keys, or an unknown name.
std::optional<Shortcut> parse(std::string_view text);

// "Ctrl+Shift+2", "PrintScreen", "Super+Shift+S": modifiers in the order
// Ctrl, Alt, Shift, Super, then the key. parse(to_text(s)) == s.
std::string to_text(const Shortcut& shortcut);

// The X keysym that grabs the key of a KeyboardEvent.code name (for letters
// the lower-case keysym); 0 for a name this facility does not know.
std::uint32_t keysym_for(std::string_view code);

}  // namespace quilmark::hotkeys

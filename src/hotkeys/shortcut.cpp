/*
 * Converts accelerator texts to Shortcut values and back, and key codes to X keysyms, all through
 * one key table built on first use. parse splits on '+', trims each part and takes modifier names
 * as bits; it looks exactly one key up by code or alias, ignoring case. to_text writes modifiers
 * in a fixed order, then the key's display name, which parse accepts back. keysym_for reads the
 * same table by exact code.
 */
#include "hotkeys/shortcut.hpp"

#include <X11/keysym.h>  // keysym numbers only; nothing of Xlib is linked here

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace quilmark::hotkeys {

namespace {

// One table row: parse accepts the code or any alias, to_text writes display, keysym_for answers
// keysym.
struct KeyDef {
    std::string code;     // KeyboardEvent.code
    std::string display;  // how to_text writes it
    std::uint32_t keysym;
    std::vector<std::string> aliases;  // lower case, besides the lower-cased code
};

// ASCII only; going through unsigned char keeps bytes above 127 valid input for tolower.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<KeyDef> build_keys() {
    std::vector<KeyDef> keys;
    // E.g. 'C' gives code "KeyC", display "C", keysym XK_a + 2 and alias "c"; letters use
    // lower-case keysyms.
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::string letter(1, c);
        keys.push_back({"Key" + letter, letter, std::uint32_t(XK_a + (c - 'A')), {lower(letter)}});
    }
    for (char c = '0'; c <= '9'; ++c) {
        std::string digit(1, c);
        keys.push_back({"Digit" + digit, digit, std::uint32_t(XK_0 + (c - '0')), {digit}});
    }
    // F1 to F24 rely on consecutive keysyms; their only alternative spelling is the lower-cased
    // code, such as "f5".
    for (int n = 1; n <= 24; ++n) {
        std::string name = "F" + std::to_string(n);
        keys.push_back({name, name, std::uint32_t(XK_F1 + (n - 1)), {}});
    }
    const std::vector<KeyDef> named = {
        {"PrintScreen", "PrintScreen", XK_Print, {}},
        {"Space", "Space", XK_space, {}},
        {"Enter", "Enter", XK_Return, {"return"}},
        {"Escape", "Escape", XK_Escape, {"esc"}},
        {"Tab", "Tab", XK_Tab, {}},
        {"Backspace", "Backspace", XK_BackSpace, {}},
        {"Delete", "Delete", XK_Delete, {}},
        {"Insert", "Insert", XK_Insert, {}},
        {"Home", "Home", XK_Home, {}},
        {"End", "End", XK_End, {}},
        {"PageUp", "PageUp", XK_Page_Up, {}},
        {"PageDown", "PageDown", XK_Page_Down, {}},
        {"ArrowUp", "Up", XK_Up, {"up"}},
        {"ArrowDown", "Down", XK_Down, {"down"}},
        {"ArrowLeft", "Left", XK_Left, {"left"}},
        {"ArrowRight", "Right", XK_Right, {"right"}},
        {"Minus", "Minus", XK_minus, {"-"}},
        {"Equal", "Equal", XK_equal, {"="}},
        {"BracketLeft", "BracketLeft", XK_bracketleft, {"["}},
        {"BracketRight", "BracketRight", XK_bracketright, {"]"}},
        {"Backslash", "Backslash", XK_backslash, {"\\"}},
        {"Semicolon", "Semicolon", XK_semicolon, {";"}},
        {"Quote", "Quote", XK_apostrophe, {"'"}},
        {"Comma", "Comma", XK_comma, {","}},
        {"Period", "Period", XK_period, {"."}},
        {"Slash", "Slash", XK_slash, {"/"}},
        {"Backquote", "Backquote", XK_grave, {"`"}},
        {"NumpadAdd", "NumpadAdd", XK_KP_Add, {"numadd"}},
        {"NumpadSubtract", "NumpadSubtract", XK_KP_Subtract, {"numsub"}},
        {"NumpadMultiply", "NumpadMultiply", XK_KP_Multiply, {"nummult"}},
        {"NumpadDivide", "NumpadDivide", XK_KP_Divide, {"numdiv"}},
        {"NumpadDecimal", "NumpadDecimal", XK_KP_Decimal, {"numdec"}},
        {"NumpadEnter", "NumpadEnter", XK_KP_Enter, {}},
    };
    keys.insert(keys.end(), named.begin(), named.end());
    // Numpad digits alias as "num0" to "num9"; lookups scan in table order and the first matching
    // row wins.
    for (char c = '0'; c <= '9'; ++c) {
        std::string digit(1, c);
        keys.push_back({"Numpad" + digit, "Numpad" + digit, std::uint32_t(XK_KP_0 + (c - '0')), {"num" + digit}});
    }
    return keys;
}

// Built on the first call and never changed, so KeyDef pointers from the finders stay valid for
// the whole process.
const std::vector<KeyDef>& keys() {
    static const std::vector<KeyDef> table = build_keys();
    return table;
}

// "KeyS", "keys" and "s" all find KeyS: aliases are stored lower case, so only codes and the
// wanted name are lowered.
const KeyDef* find_key(std::string_view name) {
    const std::string wanted = lower(name);
    for (const KeyDef& k : keys()) {
        if (lower(k.code) == wanted) return &k;
        if (std::find(k.aliases.begin(), k.aliases.end(), wanted) != k.aliases.end()) return &k;
    }
    return nullptr;
}

// Exact and case-sensitive, matching the canonical code that parse stores in Shortcut.code.
const KeyDef* find_code(std::string_view code) {
    for (const KeyDef& k : keys())
        if (k.code == code) return &k;
    return nullptr;
}

// parse tries modifiers before keys, so a name that is both counts as a modifier.
std::optional<std::uint8_t> modifier_bit(std::string_view name) {
    const std::string n = lower(name);
    if (n == "cmdorctrl" || n == "commandorcontrol" || n == "ctrl" || n == "control") return kCtrl;
    if (n == "super" || n == "cmd" || n == "command" || n == "meta") return kSuper;
    if (n == "alt" || n == "option") return kAlt;
    if (n == "shift") return kShift;
    return std::nullopt;
}

// Lets "Ctrl + S" parse; inner spaces remain and make the name unknown.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// E.g. "ctrl+Shift+keys" gives kCtrl|kShift and "KeyS". A leading, trailing or doubled '+' makes
// an empty part and no value, so "+" cannot name a key; a repeated modifier just sets its bit
// again.
std::optional<Shortcut> parse(std::string_view text) {
    Shortcut result;
    bool have_key = false;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string_view part =
            trim_ascii(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (part.empty()) return std::nullopt;
        if (auto bit = modifier_bit(part)) {
            result.modifiers |= *bit;
        } else if (const KeyDef* key = find_key(part)) {
            // A second key name fails, even when it is the same key twice.
            if (have_key) return std::nullopt;
            result.code = key->code;
            have_key = true;
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return std::nullopt;
    return result;
}

// Modifiers are written as Ctrl, Alt, Shift, Super whatever order the input had, e.g.
// {kShift|kCtrl, "ArrowUp"} gives "Ctrl+Shift+Up".
std::string to_text(const Shortcut& shortcut) {
    std::string out;
    static constexpr std::array<std::pair<std::uint8_t, const char*>, 4> names = {
        {{kCtrl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}}};
    for (const auto& [bit, name] : names) {
        if (shortcut.modifiers & bit) {
            out += name;
            out += '+';
        }
    }
    const KeyDef* key = find_code(shortcut.code);
    // An unknown code is written as it stands, and parse may reject it.
    out += key ? key->display : shortcut.code;
    return out;
}

std::uint32_t keysym_for(std::string_view code) {
    const KeyDef* key = find_code(code);
    // register_on_main treats 0 as a key it cannot grab.
    return key ? key->keysym : 0;
}

}  // namespace quilmark::hotkeys

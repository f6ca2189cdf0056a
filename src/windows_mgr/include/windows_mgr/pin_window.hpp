#pragma once
// The pin window: a capture kept floating on screen (page pin.html with the
// pinned file's path), undecorated, always on top, sized to the region.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/types.hpp"
#include "windows_mgr/placement.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::windows_mgr {

inline constexpr const char* kPinLabelPrefix = "pin-";

// Every byte other than A-Z, a-z, 0-9, '-', '.', '_' and '~' as %XX.
std::string percent_encode(const std::string& text);

// "pin.html?imagen=" and the encoded path.
std::string pin_page_url(const std::filesystem::path& path);

// The pin window's top-left corner: the region's own place, moved just far
// enough to stay on the display that holds its top-left point (a pin wider
// or taller than that display starts at its left or top edge); the region's
// place when no display holds it.
Point pin_origin(const Rect& region, const std::optional<DisplayBounds>& display);

// Opens window "pin-<n>" showing the pinned file, sized region.width x
// region.height points and placed by pin_origin. Any thread. Creation and
// showing failures are answered. The pinned file is removed when the window
// is destroyed.
Status open_pin_window(shell::App& app, const Rect& region, const std::filesystem::path& path);

}  // namespace quilmark::windows_mgr

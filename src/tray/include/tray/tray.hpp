#pragma once
// The tray icon with its native menu. An indicator (StatusNotifier) is used
// when the session has an indicator host, otherwise a GtkStatusIcon in the
// notification area; a click on the icon opens the menu either way.
//
// Trays are known by their id for the life of the process. Every call may be
// made from any thread: the work runs on the main loop
// (mainloop::post_and_wait) and the caller waits for its answer. GTK must be
// initialised first.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "tray/menu.hpp"

namespace quilmark::tray {

// Called on the main thread with the id of the chosen item. Disabled items
// and separators never call it.
using ActivateHandler = std::function<void(const std::string& id)>;

struct TrayIcon {
    std::string id;       // e.g. kTrayId
    std::string tooltip;  // e.g. kTooltip
    Menu menu;
    ActivateHandler on_activate;
};

enum class Backend { Indicator, StatusIcon };

// Shows the icon (our own image, drawn at start) with its menu. Fails when
// the id is taken, without a display, or when the icon cannot be made.
Status create_tray(const TrayIcon& icon);

// Replaces the whole menu of the tray (built anew from `menu`).
Status set_menu(std::string_view id, const Menu& menu);

// Gives each item of the current menu whose id appears in `labels` that
// item's label; order, enabled flags and ids stay. For a language change:
// relabel(kTrayId, tray_menu(code, version)).
Status relabel(std::string_view id, const Menu& labels);

// Removes the icon and its menu.
Status remove_tray(std::string_view id);

// Which kind of icon the tray uses; no value for an unknown id.
std::optional<Backend> backend(std::string_view id);

}  // namespace quilmark::tray

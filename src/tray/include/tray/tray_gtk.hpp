#pragma once
// The native menu of a tray, for code that already runs on the main thread.
#include <gtk/gtk.h>

#include <string_view>

namespace quilmark::tray {

// The tray's current GtkMenu (owned by the tray), or nullptr for an unknown
// id. Main thread only; the pointer lasts until the menu is replaced or the
// tray removed.
GtkMenu* native_menu(std::string_view id);

}  // namespace quilmark::tray

#pragma once
// Window routines used across the application. Callable from any thread; the
// window work itself runs on the main thread.
#include <string>

#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::windows_mgr {

// Shows the window `main` (when it exists), un-minimises and focuses it, and
// sends it dornavel://settings-shown with the section ("ai", "account").
Status show_settings(shell::App& app, const std::string& section);

}  // namespace quilmark::windows_mgr

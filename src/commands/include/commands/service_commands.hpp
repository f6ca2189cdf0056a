#pragma once
// The style catalog and update commands, and the setup steps that start the
// update task's thread.
#include <string>

#include "commands/registry.hpp"
#include "core/result.hpp"
#include "styles/catalog.hpp"

namespace quilmark::commands {

// style_catalog, sync_styles, select_style, check_updates, update_status.
void register_service_commands(Registry& registry);

// One style synchronisation on the blocking pool, awaited; "无法同步风格"
// when the blocking task ends without a result.
Result<styles::Catalog> start_sync(shell::App& app);

// Sets aiStyle to an id of the catalog, saves the settings, announces it.
Result<std::string> select_style(shell::App& app, AppState& state, const std::string& id);

// Registers the update task's state, starts the auto-update thread and, when
// autoUpdate is on and prepared-update/manifest.json exists, one task now.
void install_updates(shell::App& app);

}  // namespace quilmark::commands

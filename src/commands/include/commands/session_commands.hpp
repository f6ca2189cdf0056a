#pragma once
// The editor session commands (session_info, discard_session, cache_stats,
// clear_cache) and export_media; each runs as a task on the async runtime.
#include "commands/registry.hpp"

namespace quilmark::commands {

void register_session_commands(Registry& registry);

}  // namespace quilmark::commands

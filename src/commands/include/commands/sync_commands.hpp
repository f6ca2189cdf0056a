#pragma once
// The sync command bodies whose state exists in this build: they run on the
// main thread inside the dispatcher.
#include "commands/registry.hpp"

namespace quilmark::commands {

void register_sync_commands(Registry& registry);

}  // namespace quilmark::commands

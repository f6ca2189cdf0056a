#pragma once
// What a process that ended mid-way leaves in the ai folder, swept at start
// before any task runs.
#include <filesystem>
#include <vector>

#include "ai_tasks/task.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

// Removes from the ai folder `ai`: the staging files in originals/ (files
// no task names), the folders in originals/ and layers/ that no task of
// `tasks` names, and the temporaries of cut-short writes. Links are never
// followed; errors are ignored.
void sweep_leftovers(const std::filesystem::path& ai, const std::vector<AiTask>& tasks);

// The same for the application's ai folder, with the task list read under
// the task-list lock; nothing is swept when there is no list file or it
// cannot be read.
void sweep_leftovers(shell::App& app);

}  // namespace quilmark::ai_tasks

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

// Removes from the ai folder `ai` what its journal (journal.hpp) notes and
// no task of `tasks` names (a staging file, a task's originals folder, a
// layer folder), then clears the journal, and removes the temporaries of
// cut-short writes. Nothing the journal does not note is removed; links are
// never followed; errors are ignored.
void sweep_leftovers(const std::filesystem::path& ai, const std::vector<AiTask>& tasks);

// The same for the application's ai folder, with the task list read under
// the task-list lock (a missing list names no task); nothing is swept when
// the list cannot be read.
void sweep_leftovers(shell::App& app);

}  // namespace quilmark::ai_tasks

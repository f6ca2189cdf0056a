#pragma once
// Creating AI tasks, running each on a worker, resuming the unfinished ones
// at start, and the task commands of the main window's AI section.
#include <string>
#include <vector>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

// 1 to 10 PNG files (copied; they stay the caller's) into a new task, saved
// and started. Refuses when nobody is signed in.
Result<AiTask> create_task(shell::App& app, const std::vector<std::string>& image_paths, bool multi_image,
                           bool layer_decomposition);
// Starts the task's worker (bounded; a task whose worker cannot start is
// marked failed, never left processing).
void spawn_worker(shell::App& app, const std::string& id, JobMode mode);
// Every task still processing gets a worker in mode Resume.
void resume_unfinished(shell::App& app);
// Stops taking work and waits for running workers to leave (at quit).
void stop_workers();

// The answer of submit_ai_task, retry_ai_task and collection_done.
std::string task_response(const AiTask& task);

}  // namespace quilmark::ai_tasks

#pragma once
// One task's job carried through the maker's service, on the task's worker
// thread: submit (or regenerate, or resume), poll, download, complete.
#include <optional>
#include <string>

#include "ai_tasks/job_run.hpp"
#include "ai_tasks/task.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

// Nothing on success (the outcome is already stored through the update
// operations of the task list); the message to show on failure.
std::optional<std::string> process_job(shell::App& app, const std::string& id, JobMode mode);

// What a run uses of the application (the task list, the settings, the
// account, telemetry), with the service's timing; process_job runs with it.
JobServices job_services(shell::App& app);

}  // namespace quilmark::ai_tasks

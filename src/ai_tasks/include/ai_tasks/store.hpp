#pragma once
// The task list file, ai/tasks.json: loaded and written back whole under the
// task-list lock (AppState::ai_tasks_lock); there is no copy in memory.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

// <data folder>/ai, creating ai/originals first (new folders 0700).
Result<std::filesystem::path> ai_dir(shell::App& app);
Result<std::filesystem::path> tasks_path(shell::App& app);

// Callers hold the task-list lock. A missing file is an empty list. Each
// record's files are read at their place below today's ai folder
// (rebase_task_files); a save writes them so.
Result<std::vector<AiTask>> load_tasks(shell::App& app);
Status save_tasks(shell::App& app, const std::vector<AiTask>& tasks);

// The file's text, both ways (pretty, two-space indented; "[]" when empty).
Result<std::vector<AiTask>> parse_tasks(std::string_view text);
std::string write_tasks_file(const std::vector<AiTask>& tasks);
// One task as compact JSON (all nineteen keys), and the compact list.
std::string write_task_json(const AiTask& task);
std::string write_tasks_json(const std::vector<AiTask>& tasks);

void insert_front(std::vector<AiTask>& tasks, AiTask task);
// Takes out every finished task past the 100 newest; processing ones stay,
// and so do damaged ones (check_task_files against the ai folder `ai`).
std::vector<AiTask> prune_tasks(std::vector<AiTask>& tasks, const std::filesystem::path& ai);
Status save_and_purge(shell::App& app, const std::vector<AiTask>& kept, const std::vector<AiTask>& removed);
// Deletes the task's originals and layers in the ai folder `ai`; nothing of a
// damaged record (check_task_files). Errors are ignored.
void remove_task_files(const std::filesystem::path& ai, const AiTask& task);
void remove_layer_files(const std::filesystem::path& ai, const std::vector<AiLayer>& layers);
std::vector<std::string> original_paths(const AiTask& task);

// UTC RFC 3339 "now" with the fraction rules of the task file: 3, 6 or 9
// digits after the second, as few as hold the time exactly, none when zero.
std::string now_rfc3339();
std::string format_rfc3339(std::chrono::system_clock::time_point at);

// Each takes the task-list lock itself, saves, sends
// dornavel://ai-task-updated, and answers the updated task; "任务不存在" when
// the id is not in the list.
Result<AiTask> find_task(shell::App& app, const std::string& id);
Result<AiTask> record_remote_job(shell::App& app, const std::string& id, const std::string& job_id);
Result<AiTask> clear_recoverable(shell::App& app, const std::string& id);
Result<AiTask> complete_task(shell::App& app, const std::string& id, const std::string& result_path);
Result<AiTask> complete_layer_task(shell::App& app, const std::string& id, std::vector<AiLayer> layers);
Result<AiTask> mark_failed(shell::App& app, const std::string& id, const std::string& message);

void emit_task_updated(shell::App& app, const AiTask& task);

}  // namespace quilmark::ai_tasks

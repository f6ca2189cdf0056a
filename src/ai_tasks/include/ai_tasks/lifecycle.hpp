#pragma once
// Creating AI tasks, running each on a worker, resuming the unfinished ones
// at start, and the task commands of the main window's AI section.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tasks/task.hpp"
#include "ai_tasks/worker_pool.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

// 1 to 10 PNG files (copied; they stay the caller's) into a new task, saved
// and started. Refuses when nobody is signed in.
Result<AiTask> create_task(shell::App& app, const std::vector<std::string>& image_paths, bool multi_image,
                           bool layer_decomposition);
// At most this many jobs run at once; further tasks wait in order, still
// "processing" (they can be deleted while they wait).
inline constexpr size_t kMaxRunningJobs = 4;
// The message of a task whose worker could not be started.
inline constexpr const char* kWorkerUnavailable = "无法启动 AI 整理，请稍后重试";

// The message of a task whose run broke off with an exception.
inline constexpr const char* kJobBroke = "AI 整理意外中断，请稍后继续处理";

// Queues the task's job on the workers (bounded; a task whose worker cannot
// start is marked failed, never left processing).
void spawn_worker(shell::App& app, const std::string& id, JobMode mode);
// Every task still processing gets a worker in mode Resume.
void resume_unfinished(shell::App& app);
// At quit: no further job starts (the queued tasks stay "processing" and
// resume at the next start) and the running ones, whose requests give up on
// the quit signal, are waited for up to `limit`. False when one still runs:
// the caller must then leave without freeing the application.
bool stop_workers(std::chrono::milliseconds limit = std::chrono::seconds(3));
// Worker threads that have not ended yet.
size_t busy_workers();

// What a worker runs: the job processing, or its stand-in.
using JobRunner = std::function<std::optional<std::string>(shell::App&, const std::string& id, JobMode mode)>;
// Replaces the job runner (process_job by default); an empty one restores it.
void set_job_runner(JobRunner runner);
// Replaces what starts the workers' threads (start_detached_thread by
// default); an empty one restores it.
void set_thread_starter(ThreadStarter starter);
// The worker's body: runs the job and stores its failure message in the task.
// A job that ends because the application quits leaves the task processing.
void run_task(shell::App& app, const std::string& id, JobMode mode);

// The retry's change of a task that is not processing: the mode its job
// starts in; `output_language` is taken on a regeneration. Fails with
// "此任务正在处理，请勿重复提交" while the task is processing.
Result<JobMode> prepare_retry(AiTask& task, const std::string& output_language);
// The retry command: checks the owner's sign-in, then restarts the task.
Result<AiTask> retry_task(shell::App& app, const std::string& id);
// Removes a task and its own files; a processing one only while it still
// waits for a worker (it leaves the queue).
Status delete_task(shell::App& app, const std::string& id);
// Whether the task's job still waits for a free worker (so it can be deleted).
bool waiting_for_worker(const std::string& id);

// The file a result command serves: the result, or with `layer` a layer's
// image (-1: the source image).
Result<std::string> result_file_for(const AiTask& task, std::optional<int32_t> layer);

// The answer of submit_ai_task, retry_ai_task and collection_done.
std::string task_response(const AiTask& task);

}  // namespace quilmark::ai_tasks

// Creating tasks, running their jobs on the bounded workers, resuming the
// unfinished ones at start, retrying and deleting.
#include "ai_tasks/lifecycle.hpp"

#include <algorithm>
#include <mutex>

#include "ai_tasks/job.hpp"
#include "ai_tasks/journal.hpp"
#include "ai_tasks/store.hpp"
#include "ai_tasks/task_files.hpp"
#include "ai_tasks/worker_pool.hpp"
#include "api/ai_errors.hpp"
#include "api/api.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "core/quit.hpp"
#include "monitoring/monitoring.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"
#include "styles/catalog.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxImages = 10;

std::mutex runner_lock;
JobRunner& job_runner() {
    static JobRunner* runner = new JobRunner(process_job);
    return *runner;
}

// The application's workers. Never freed: a worker still leaving at process
// end must find its pool where it was.
WorkerPool& app_workers() {
    static WorkerPool* pool = new WorkerPool(kMaxRunningJobs);
    return *pool;
}

}  // namespace

bool waiting_for_worker(const std::string& id) { return app_workers().queued(id); }

namespace {

Settings settings_of(shell::App& app) { return app.state<AppState>().settings.copy(); }

styles::Style chosen_style(const std::string& id) {
    const styles::Catalog catalog = styles::load_catalog(paths::data_dir());
    for (const auto& s : catalog.styles)
        if (s.id == id) return s;
    return styles::default_catalog().styles.front();
}

// Copies the images as 1.png, 2.png, ... into the task's folder, for the
// user alone; on failure nothing of it stays.
Result<std::vector<std::string>> copy_originals(const fs::path& folder, const std::vector<std::string>& images) {
    QM_TRY(paths::make_private_dirs(folder));
    std::vector<std::string> copies;
    for (size_t k = 0; k < images.size(); ++k) {
        const fs::path target = folder / (std::to_string(k + 1) + ".png");
        auto copied = storage::copy_to_new_private_file(images[k], target);
        if (!copied) {
            std::error_code ignored;
            for (const auto& c : copies) fs::remove(c, ignored);
            fs::remove(folder, ignored);
            return copied.take_error();
        }
        copies.push_back(target.string());
    }
    return copies;
}

Status check_own_files(shell::App& app, const AiTask& task) {
    auto ai = ai_dir(app);
    if (!ai) return ai.take_error();
    return check_task_files(*ai, task);
}

bool quitting() { return quit::requested() || app_workers().stopped(); }

// The owner's sign-in, checked before a retry starts anything.
Status check_owner(shell::App& app, const AiTask& task) {
    if (!task.owner_id) return AppError::msg("这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看");
    auto identity = auth::authorize_request(app, task.owner_id);
    if (!identity) return authorization_error(identity.error());
    return {};
}

}  // namespace

Result<AiTask> create_task(shell::App& app, const std::vector<std::string>& image_paths, bool multi_image,
                           bool layer_decomposition) {
    monitoring::record_daily_active(app);
    if (image_paths.empty() || image_paths.size() > kMaxImages) return AppError::msg("最多支持10张图片整理");
    auto owner = auth::require_signed_in(app);
    if (!owner) return owner.take_error();
    const styles::Style style = chosen_style(settings_of(app).ai_style);

    AiTask task;
    {
        std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
        auto tasks = load_tasks(app);
        if (!tasks) return tasks.take_error();
        auto dir = ai_dir(app);
        if (!dir) return dir.take_error();
        task.id = paths::new_uuid();
        // Noted before the copy, until the list names the task: a process
        // ended in between leaves the folder to the next start's sweep.
        const fs::path folder = *dir / "originals" / task.id;
        const std::string made = journal_entry(*dir, folder);
        Journalled making(*dir, {made});
        QM_TRY(making.noted());
        auto copies = copy_originals(folder, image_paths);
        if (!copies) return copies.take_error();

        const Settings settings = settings_of(app);
        task.owner_id = *owner;
        task.status = kProcessing;
        task.created_at = now_rfc3339();
        task.updated_at = task.created_at;
        task.original_path = copies->front();
        task.original_paths = std::move(*copies);
        task.multi_image = multi_image;
        task.output_ratio = settings.ai_output_ratio == "auto" ? style.default_ratio : settings.ai_output_ratio;
        task.prompt_profile = multi_image ? style.multi_profile : style.single_profile;
        task.output_language = settings::language_code(settings.language);
        task.attempt = 1;
        task.recoverable = true;
        task.layer_decomposition = layer_decomposition;

        insert_front(*tasks, task);
        const std::vector<AiTask> removed = prune_tasks(*tasks, *dir);
        std::vector<std::string> purged;
        for (const AiTask& t : removed) {
            auto entries = task_entries(*dir, t);
            purged.insert(purged.end(), entries.begin(), entries.end());
        }
        Journalled purging(*dir, std::move(purged));
        if (!purging.noted()) {
            remove_task_files(*dir, task);
            return purging.noted().error();
        }
        if (auto saved = save_and_purge(app, *tasks, removed); !saved) {
            purging.all_listed();
            remove_task_files(*dir, task);
            return saved.take_error();
        }
        making.listed(made);
    }
    spawn_worker(app, task.id, JobMode::Create);
    return task;
}

void spawn_worker(shell::App& app, const std::string& id, JobMode mode) {
    PoolJob job;
    job.key = id;
    job.run = [&app, id, mode] { run_task(app, id, mode); };
    job.cannot_start = [&app, id] { (void)mark_failed(app, id, kWorkerUnavailable); };
    app_workers().submit(std::move(job));
}

void resume_unfinished(shell::App& app) {
    std::vector<std::string> unfinished;
    {
        std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
        auto tasks = load_tasks(app);
        if (!tasks) return;
        for (const auto& t : *tasks)
            if (t.status == kProcessing) unfinished.push_back(t.id);
    }
    for (const auto& id : unfinished) spawn_worker(app, id, JobMode::Resume);
}

bool stop_workers(std::chrono::milliseconds limit) { return app_workers().stop(limit); }

size_t busy_workers() { return app_workers().threads(); }

void set_thread_starter(ThreadStarter starter) { app_workers().set_starter(std::move(starter)); }

void set_job_runner(JobRunner runner) {
    std::lock_guard l(runner_lock);
    job_runner() = runner ? std::move(runner) : JobRunner(process_job);
}

void run_task(shell::App& app, const std::string& id, JobMode mode) {
    JobRunner runner;
    {
        std::lock_guard l(runner_lock);
        runner = job_runner();
    }
    std::optional<std::string> failure;
    try {
        failure = runner(app, id, mode);
    } catch (...) {
        // Whatever broke the run (memory, a library), the task ends failed
        // and can be continued; it must not take the application with it.
        failure = kJobBroke;
    }
    if (!failure) return;
    // Requests give up when the application quits; that is no failure of
    // the task, which resumes at the next start.
    if (quitting()) return;
    try {
        (void)mark_failed(app, id, *failure);
    } catch (...) {
        // Left processing: the next start resumes it.
    }
}

Result<JobMode> prepare_retry(AiTask& task, const std::string& output_language) {
    if (task.status == kProcessing) return AppError::msg("此任务正在处理，请勿重复提交");
    JobMode mode = JobMode::Resume;
    if (!task.recoverable) {
        ++task.attempt;
        task.pending_regeneration = task.remote_job_id.has_value();
        task.output_language = output_language;
        mode = JobMode::Regenerate;
    }
    task.recoverable = true;
    task.status = kProcessing;
    task.error.reset();
    return mode;
}

Result<AiTask> retry_task(shell::App& app, const std::string& id) {
    auto base = api::service_base_url();
    if (!base) return base.take_error();
    auto found = find_task(app, id);
    if (!found) return found.take_error();
    QM_TRY(check_own_files(app, *found));
    QM_TRY(check_owner(app, *found));

    AiTask task;
    JobMode mode = JobMode::Resume;
    {
        std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
        auto tasks = load_tasks(app);
        if (!tasks) return tasks.take_error();
        auto it = std::find_if(tasks->begin(), tasks->end(), [&](const AiTask& t) { return t.id == id; });
        if (it == tasks->end()) return AppError::msg("任务不存在");
        auto prepared = prepare_retry(*it, settings::language_code(settings_of(app).language));
        if (!prepared) return prepared.take_error();
        mode = *prepared;
        it->updated_at = now_rfc3339();
        task = *it;
        QM_TRY(save_tasks(app, *tasks));
    }
    emit_task_updated(app, task);
    spawn_worker(app, id, mode);
    return task;
}

Status delete_task(shell::App& app, const std::string& id) {
    // A job taken out of the queue goes back when the list cannot be saved,
    // once the lock is let go: a job whose thread cannot start fails its
    // task, and that takes the lock.
    std::optional<PoolJob> waiting;
    Status outcome = [&]() -> Status {
        std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
        auto tasks = load_tasks(app);
        if (!tasks) return tasks.take_error();
        auto ai = ai_dir(app);
        if (!ai) return ai.take_error();
        auto it = std::find_if(tasks->begin(), tasks->end(), [&](const AiTask& t) { return t.id == id; });
        if (it == tasks->end()) return AppError::msg("任务不存在");
        // A task still waiting for a worker leaves the queue; a running one stays.
        if (it->status == kProcessing) {
            waiting = app_workers().withdraw(id);
            if (!waiting) return AppError::msg("正在处理的任务不能删除");
        }
        const AiTask removed = *it;
        tasks->erase(it);
        // Noted before the save, until the files are gone: a process ended
        // in between leaves them to the next start's sweep.
        Journalled removing(*ai, task_entries(*ai, removed));
        QM_TRY(removing.noted());
        if (auto saved = save_tasks(app, *tasks); !saved) {
            removing.all_listed();
            return saved;
        }
        waiting.reset();
        // A damaged record leaves the list, but none of the files it names
        // are touched (remove_task_files checks them).
        remove_task_files(*ai, removed);
        return {};
    }();
    if (waiting) app_workers().submit(std::move(*waiting));
    return outcome;
}

Result<std::string> result_file_for(const AiTask& task, std::optional<int32_t> layer) {
    if (!layer) {
        if (!task.result_path) return AppError::msg("结果暂不可用");
        return *task.result_path;
    }
    if (!task.layer_decomposition) return AppError::msg("不是图层任务");
    if (*layer == -1) return task.original_path;
    if (*layer < -1 || static_cast<size_t>(*layer) >= task.layers.size()) return AppError::msg("图层不存在");
    return task.layers[static_cast<size_t>(*layer)].path;
}

std::string task_response(const AiTask& task) { return write_task_json(task); }

}  // namespace quilmark::ai_tasks

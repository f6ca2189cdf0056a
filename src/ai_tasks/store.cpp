// The task list file: its folder, loading and saving it whole, pruning, the
// purge of removed tasks' files, and the locked updates of one task.
#include "ai_tasks/store.hpp"

#include "ai_tasks/task_files.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

// How many tasks that are not processing the list keeps.
constexpr size_t kKeptFinished = 100;

// Deletes a file of the ai folder, never through a linked folder: every
// folder between `ai` and the file must be a real one.
void remove_file(const fs::path& ai, const std::string& path) {
    if (path.empty()) return;
    const fs::path rel = fs::path(path).lexically_relative(ai);
    if (rel.empty() || *rel.begin() == "..") return;
    fs::path folder = ai;
    std::error_code ec;
    for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        folder /= *part;
        if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    }
    fs::remove(path, ec);
}

// Removes the folder only when it is empty (fs::remove never removes a
// folder that still holds files).
void remove_empty_folder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove(folder, ec);
}

// The update pattern: load under the lock, change the task, save, announce.
Result<AiTask> update_task(shell::App& app, const std::string& id, const std::function<void(AiTask&)>& change) {
    std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
    auto tasks = load_tasks(app);
    if (!tasks) return tasks.take_error();
    auto it = std::find_if(tasks->begin(), tasks->end(), [&](const AiTask& t) { return t.id == id; });
    if (it == tasks->end()) return AppError::msg("任务不存在");
    change(*it);
    it->updated_at = now_rfc3339();
    AiTask changed = *it;
    QM_TRY(save_tasks(app, *tasks));
    emit_task_updated(app, changed);
    return changed;
}

}  // namespace

Result<fs::path> ai_dir(shell::App&) {
    const fs::path data = paths::data_dir();
    if (data.empty()) return AppError::framework("the application data folder is unknown");
    const fs::path ai = data / "ai";
    QM_TRY(paths::make_private_dirs(ai / "originals"));
    return ai;
}

Result<fs::path> tasks_path(shell::App& app) {
    auto dir = ai_dir(app);
    if (!dir) return dir.take_error();
    return *dir / "tasks.json";
}

Result<std::vector<AiTask>> load_tasks(shell::App& app) {
    auto ai = ai_dir(app);
    if (!ai) return ai.take_error();
    const Result<fs::path> path = *ai / "tasks.json";
    std::error_code ec;
    const auto status = fs::status(*path, ec);
    if (status.type() == fs::file_type::not_found) return std::vector<AiTask>{};
    if (ec) return AppError::io(ec);
    std::ifstream in(*path, std::ios::binary);
    if (!in) return AppError::io_errno(errno ? errno : EIO);
    // Read in one go at the size the file has; anything past it (the file
    // grew meanwhile, or its size is unknown) is read after.
    std::string text;
    if (const auto size = fs::file_size(*path, ec); !ec) {
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    if (in && in.peek() != std::ifstream::traits_type::eof()) {
        std::ostringstream rest;
        rest << in.rdbuf();
        text += rest.str();
    }
    if (in.bad()) return AppError::io_errno(EIO);
    auto tasks = parse_tasks(text);
    if (!tasks) return tasks;
    // Records name their files by the path the data folder had when they
    // were written; they are read at the same place below today's folder.
    for (AiTask& t : *tasks) rebase_task_files(*ai, t);
    return tasks;
}

Status save_tasks(shell::App& app, const std::vector<AiTask>& tasks) {
    auto path = tasks_path(app);
    if (!path) return path.take_error();
    return storage::write_atomic(*path, write_tasks_file(tasks));
}

void insert_front(std::vector<AiTask>& tasks, AiTask task) { tasks.insert(tasks.begin(), std::move(task)); }

std::vector<AiTask> prune_tasks(std::vector<AiTask>& tasks, const fs::path& ai) {
    std::vector<AiTask> kept, removed;
    size_t finished = 0;
    for (auto& t : tasks) {
        // A damaged record is the user's to mend: it stays, uncounted.
        if (t.status == kProcessing || !check_task_files(ai, t) || finished++ < kKeptFinished) {
            kept.push_back(std::move(t));
        } else {
            removed.push_back(std::move(t));
        }
    }
    tasks = std::move(kept);
    return removed;
}

Status save_and_purge(shell::App& app, const std::vector<AiTask>& kept, const std::vector<AiTask>& removed) {
    QM_TRY(save_tasks(app, kept));
    auto ai = ai_dir(app);
    if (!ai) return {};
    for (const auto& t : removed) remove_task_files(*ai, t);
    return {};
}

void remove_layer_files(const fs::path& ai, const std::vector<AiLayer>& layers) {
    for (const auto& l : layers) remove_file(ai, l.path);
    if (!layers.empty() && !layers.front().path.empty()) remove_empty_folder(fs::path(layers.front().path).parent_path());
}

void remove_task_files(const fs::path& ai, const AiTask& task) {
    if (!check_task_files(ai, task)) return;
    remove_layer_files(ai, task.layers);
    for (const auto& p : original_paths(task)) remove_file(ai, p);
    if (!task.original_paths.empty() && !task.original_path.empty())
        remove_empty_folder(fs::path(task.original_path).parent_path());
}

std::vector<std::string> original_paths(const AiTask& task) {
    if (!task.original_paths.empty()) return task.original_paths;
    return {task.original_path};
}

Result<AiTask> find_task(shell::App& app, const std::string& id) {
    std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
    auto tasks = load_tasks(app);
    if (!tasks) return tasks.take_error();
    for (auto& t : *tasks)
        if (t.id == id) return std::move(t);
    return AppError::msg("任务不存在");
}

Result<AiTask> record_remote_job(shell::App& app, const std::string& id, const std::string& job_id) {
    return update_task(app, id, [&](AiTask& t) {
        t.remote_job_id = job_id;
        t.pending_regeneration = false;
    });
}

Result<AiTask> clear_recoverable(shell::App& app, const std::string& id) {
    return update_task(app, id, [](AiTask& t) { t.recoverable = false; });
}

Result<AiTask> complete_task(shell::App& app, const std::string& id, const std::string& result_path) {
    return update_task(app, id, [&](AiTask& t) {
        t.status = kCompleted;
        t.result_path = result_path;
        t.error.reset();
        t.recoverable = false;
    });
}

Result<AiTask> complete_layer_task(shell::App& app, const std::string& id, std::vector<AiLayer> layers) {
    return update_task(app, id, [&](AiTask& t) {
        t.status = kCompleted;
        if (!layers.empty()) t.result_path = layers.front().path;
        t.layers = std::move(layers);
        t.error.reset();
        t.recoverable = false;
    });
}

Result<AiTask> mark_failed(shell::App& app, const std::string& id, const std::string& message) {
    return update_task(app, id, [&](AiTask& t) {
        t.status = kFailed;
        t.error = message;
    });
}

void emit_task_updated(shell::App& app, const AiTask& task) {
    app.emit("dornavel://ai-task-updated", write_task_json(task));
}

}  // namespace quilmark::ai_tasks

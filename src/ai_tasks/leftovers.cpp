#include "ai_tasks/leftovers.hpp"

#include <mutex>
#include <set>
#include <string>

#include "ai_tasks/store.hpp"
#include "ai_tasks/task_files.hpp"
#include "app_state/state.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

// Removes the entries of `folder` that `keep` refuses: real folders with what
// they hold (a link inside is removed itself, never followed) and regular
// files; links are left.
template <class Keep>
void remove_unnamed(const fs::path& folder, Keep keep) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    std::vector<fs::path> gone;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = fs::symlink_status(it->path(), ec);
        if ((fs::is_directory(status) || fs::is_regular_file(status)) && !keep(it->path(), status)) gone.push_back(it->path());
    }
    for (const fs::path& p : gone) fs::remove_all(p, ec);
}

}  // namespace

void sweep_leftovers(const fs::path& ai, const std::vector<AiTask>& tasks) {
    std::set<std::string> ids, named_files, layer_folders, damaged_ids;
    for (const AiTask& t : tasks) {
        ids.insert(t.id);
        // A damaged record's files are left alone, wherever it says they are.
        if (!check_task_files(ai, t)) damaged_ids.insert(t.id);
        for (const std::string& p : original_paths(t)) named_files.insert(p);
        for (const AiLayer& l : t.layers) layer_folders.insert(fs::path(l.path).parent_path().string());
        if (t.result_path) layer_folders.insert(fs::path(*t.result_path).parent_path().string());
    }
    const auto of_damaged = [&](const std::string& folder_name) {
        for (const std::string& id : damaged_ids)
            if (folder_name.starts_with(id + "-")) return true;
        return false;
    };
    remove_unnamed(ai / "originals", [&](const fs::path& p, const fs::file_status& s) {
        return fs::is_directory(s) ? ids.contains(p.filename().string()) : named_files.contains(p.string());
    });
    remove_unnamed(ai / "layers", [&](const fs::path& p, const fs::file_status& s) {
        return !fs::is_directory(s) || layer_folders.contains(p.string()) || of_damaged(p.filename().string());
    });
    storage::remove_write_leftovers(ai);
}

void sweep_leftovers(shell::App& app) {
    std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
    auto ai = ai_dir(app);
    if (!ai) return;
    // Without a list nothing tells a task's files from a cut-short run's:
    // a list lost or moved away must not cost the user every original.
    std::error_code ec;
    if (!fs::exists(*ai / "tasks.json", ec)) return;
    auto tasks = load_tasks(app);
    if (!tasks) return;
    sweep_leftovers(*ai, *tasks);
}

}  // namespace quilmark::ai_tasks

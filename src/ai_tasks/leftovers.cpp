#include "ai_tasks/leftovers.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "ai_tasks/journal.hpp"
#include "ai_tasks/store.hpp"
#include "ai_tasks/task_files.hpp"
#include "app_state/state.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

// Removes a real folder with what it holds (a link inside is removed itself,
// never followed) or a regular file, below a real folder of `ai`; a link is
// left. False when it tried and something of it is still there.
bool remove_own(const fs::path& ai, const fs::path& entry) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(ai / *entry.begin(), ec))) return true;
    const fs::path p = ai / entry;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) return true;
    fs::remove_all(p, ec);
    return entry_gone(ai, entry.string());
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
    const auto named = [&](const fs::path& entry) {
        const fs::path p = ai / entry;
        const std::string name = p.filename().string();
        if (*entry.begin() == "layers") return layer_folders.contains(p.string()) || of_damaged(name);
        return name.ends_with(".png") ? named_files.contains(p.string()) : ids.contains(name);
    };
    // A journal that cannot be read names nothing to remove; it stays until
    // the next submission replaces it. What could not be removed stays noted
    // for the next start.
    if (auto journal = read_journal(ai)) {
        std::vector<std::string> left;
        for (const std::string& entry : *journal)
            if (is_journal_entry(entry) && !named(entry) && !remove_own(ai, entry) &&
                std::find(left.begin(), left.end(), entry) == left.end())
                left.push_back(entry);
        rewrite_journal(ai, left);
    }
    storage::remove_write_leftovers(ai);
}

void sweep_leftovers(shell::App& app) {
    std::lock_guard lock(app.state<AppState>().ai_tasks_lock);
    auto ai = ai_dir(app);
    if (!ai) return;
    // A missing list names no task: what the journal holds was being made
    // before the first save, or removed after the last one.
    auto tasks = load_tasks(app);
    if (!tasks) return;
    sweep_leftovers(*ai, *tasks);
}

}  // namespace quilmark::ai_tasks

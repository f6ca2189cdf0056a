#pragma once
// The ai folder's journal, ai/journal.json: what a submission, a layer split
// or a removal is making or removing in the ai folder before the task list
// says so. Each entry is noted before anything of it is written or removed,
// and forgotten once the list is saved and its files are done with; so at
// start, an entry still noted that the list does not name is what a process
// ended mid-way left, and nothing else is ever swept.
//
// The file is a JSON array of texts, each one of these, below the ai folder:
//   originals/<uuid>.png              a staging copy of a capture
//   originals/<task id>               a task's originals
//   layers/<task id>-<attempt>-<uuid> a task's layer folder
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

inline constexpr const char* kJournalFile = "journal.json";

// Whether `entry` has one of the forms above.
bool is_journal_entry(std::string_view entry);

// The entries of the ai folder `ai`'s journal: none when there is no
// journal; nullopt when it cannot be read or is not an array of texts.
std::optional<std::vector<std::string>> read_journal(const std::filesystem::path& ai);
// Removes the journal (after the start-up sweep).
void clear_journal(const std::filesystem::path& ai);

// The entry of a file or folder inside `ai`, which the caller made by the
// forms above.
std::string journal_entry(const std::filesystem::path& ai, const std::filesystem::path& inside);
// What removing `task`'s files touches: its originals folder and its
// layers' folder; nothing of a damaged record (check_task_files).
std::vector<std::string> task_entries(const std::filesystem::path& ai, const AiTask& task);

// Notes `entries` in the journal of `ai` for as long as it lives (several
// may note the same entry). Nothing may be made or removed when noting
// failed: noted() then holds the error and nothing is forgotten at the end.
class Journalled {
public:
    Journalled(std::filesystem::path ai, std::vector<std::string> entries);
    ~Journalled();
    Journalled(const Journalled&) = delete;
    Journalled& operator=(const Journalled&) = delete;

    const Status& noted() const { return noted_; }

private:
    std::filesystem::path ai_;
    std::vector<std::string> entries_;
    Status noted_;
};

}  // namespace quilmark::ai_tasks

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

// The entry of a file or folder inside `ai`, which the caller made by the
// forms above.
std::string journal_entry(const std::filesystem::path& ai, const std::filesystem::path& inside);
// What removing `task`'s files touches: its originals folder and its
// layers' folder; nothing of a damaged record (check_task_files).
std::vector<std::string> task_entries(const std::filesystem::path& ai, const AiTask& task);

// Notes `entries` in the journal of `ai` for as long as it lives (several
// may note the same entry). Nothing may be made or removed when noting
// failed: noted() then holds the error and nothing is forgotten at the end.
// At the end an entry is forgotten once what it names is gone, or when
// listed() said the saved list names it; any other stays noted, so that the
// next start's sweep removes it unless the list names it then.
class Journalled {
public:
    Journalled(std::filesystem::path ai, std::vector<std::string> entries);
    ~Journalled();
    Journalled(const Journalled&) = delete;
    Journalled& operator=(const Journalled&) = delete;

    const Status& noted() const { return noted_; }
    // The saved task list names `entry`: it is the list's to keep now.
    void listed(const std::string& entry);
    // The list could not be saved: the one saved before still names every
    // entry, and nothing was removed.
    void all_listed() { listed_ = entries_; }

private:
    std::filesystem::path ai_;
    std::vector<std::string> entries_;
    std::vector<std::string> listed_;
    Status noted_;
};

// Whether the file or folder that `entry` names below `ai` is gone; one that
// cannot be told counts as there.
bool entry_gone(const std::filesystem::path& ai, const std::string& entry);

// Replaces the journal of `ai` by `entries`, or removes it when there are
// none (after the start-up sweep).
void rewrite_journal(const std::filesystem::path& ai, const std::vector<std::string>& entries);

}  // namespace quilmark::ai_tasks

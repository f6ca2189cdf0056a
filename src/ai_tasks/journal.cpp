/*
 * Keeps a journal file in the ai folder that lists originals and layer folders whose fate a
 * running step has not settled yet, and leaves them to a sweep at the next start. Journalled adds
 * its entries when it is built. When it is destroyed it removes those the caller marked listed or
 * that no longer exist on disk, and the rest stay for the sweep. Every read-change-write happens
 * under one lock, and a missing journal reads as empty.
 */
#include "ai_tasks/journal.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ai_tasks/task_files.hpp"
#include "core/json_reader.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

// Every read-change-write of the journal, from any thread; taken last (the
// task-list lock may be held around it, never inside it).
std::mutex journal_lock;

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<id>-<attempt>-<uuid>"
bool is_layer_folder_name(std::string_view name) {
    // At least 75 characters: a 36-character id, a dash, an attempt of 1 to 10 digits, a dash and
    // a 36-character uuid, as in "<id>-3-<uuid>".
    if (name.size() < 36 + 1 + 1 + 1 + 36 || !is_task_id(name.substr(0, 36)) || name[36] != '-') return false;
    name.remove_prefix(37);
    const size_t dash = name.find('-');
    return dash != std::string_view::npos && dash <= 10 && is_digits(name.substr(0, dash)) &&
           is_task_id(name.substr(dash + 1));
}

std::string write_entries(const std::vector<std::string>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& e : entries) list.push_back(e);
    return list.dump(2);
}

// Writes the entries, or removes the journal when there are none.
Status store(const fs::path& ai, const std::vector<std::string>& entries) {
    if (entries.empty()) {
        std::error_code ec;
        // Removing a journal that is already gone is no error.
        fs::remove(ai / kJournalFile, ec);
        if (ec) return AppError::io(ec);
        return {};
    }
    return storage::write_atomic(ai / kJournalFile, write_entries(entries));
}

}  // namespace

bool is_journal_entry(std::string_view entry) {
    constexpr std::string_view kOriginals = "originals/", kLayers = "layers/";
    if (entry.starts_with(kOriginals)) {
        entry.remove_prefix(kOriginals.size());
        // Both the originals folder "originals/<id>" and a single file "originals/<id>.png" are
        // accepted.
        if (entry.ends_with(".png")) entry.remove_suffix(4);
        return is_task_id(entry);
    }
    if (entry.starts_with(kLayers)) return is_layer_folder_name(entry.substr(kLayers.size()));
    return false;
}

std::optional<std::vector<std::string>> read_journal(const fs::path& ai) {
    const fs::path path = ai / kJournalFile;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // No journal means nothing is noted; a link or any other non-regular file makes the journal
    // unreadable.
    if (status.type() == fs::file_type::not_found) return std::vector<std::string>{};
    if (!fs::is_regular_file(status)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    json_reader::Rules rules;
    // Depth 1 admits only a flat array, and a single non-string member makes the whole journal
    // unreadable.
    rules.max_depth = 1;
    const json_reader::Read read = json_reader::read(text, rules);
    if (!read || !read.value.is_array()) return std::nullopt;
    std::vector<std::string> entries;
    for (const nlohmann::json& e : read.value) {
        if (!e.is_string()) return std::nullopt;
        entries.push_back(e.get<std::string>());
    }
    return entries;
}

void rewrite_journal(const fs::path& ai, const std::vector<std::string>& entries) {
    std::lock_guard lock(journal_lock);
    (void)store(ai, entries);
}

bool entry_gone(const fs::path& ai, const std::string& entry) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link still counts as present, and so
    // does any error other than not found.
    const fs::file_status status = fs::symlink_status(ai / entry, ec);
    return status.type() == fs::file_type::not_found;
}

std::string journal_entry(const fs::path& ai, const fs::path& inside) {
    // Example: ai "/d/ai" and inside "/d/ai/layers/x" give "layers/x", with forward slashes on
    // every platform.
    return inside.lexically_relative(ai).generic_string();
}

std::vector<std::string> task_entries(const fs::path& ai, const AiTask& task) {
    // A damaged record gives no entries, so its files are never noted for a sweep; otherwise the
    // originals folder and each distinct layer folder are given.
    if (!check_task_files(ai, task)) return {};
    std::vector<std::string> entries{journal_entry(ai, ai / "originals" / task.id)};
    for (const AiLayer& l : task.layers) {
        std::string folder = journal_entry(ai, fs::path(l.path).parent_path());
        if (std::find(entries.begin(), entries.end(), folder) == entries.end()) entries.push_back(std::move(folder));
    }
    return entries;
}

Journalled::Journalled(fs::path ai, std::vector<std::string> entries) : ai_(std::move(ai)), entries_(std::move(entries)) {
    if (entries_.empty()) return;
    std::lock_guard lock(journal_lock);
    // A journal that cannot be read is replaced: what it held stays where it
    // is, never swept.
    std::vector<std::string> all = read_journal(ai_).value_or(std::vector<std::string>{});
    all.insert(all.end(), entries_.begin(), entries_.end());
    // Entries are appended even when already present, and the destructor removes one occurrence of
    // each; noted_ keeps whether the write succeeded.
    noted_ = store(ai_, all);
}

void Journalled::listed(const std::string& entry) { listed_.push_back(entry); }

Journalled::~Journalled() {
    // Entries that were never written are not removed either.
    if (entries_.empty() || !noted_) return;
    std::vector<std::string> done;
    for (const std::string& e : entries_)
        if (std::find(listed_.begin(), listed_.end(), e) != listed_.end() || entry_gone(ai_, e)) done.push_back(e);
    if (done.empty()) return;
    std::lock_guard lock(journal_lock);
    auto all = read_journal(ai_);
    // A journal that is unreadable now keeps every entry for the sweep.
    if (!all) return;
    for (const std::string& e : done)
        if (auto it = std::find(all->begin(), all->end(), e); it != all->end()) all->erase(it);
    (void)store(ai_, *all);
}

}  // namespace quilmark::ai_tasks

#pragma once
// The save-as dialog with a default name that never overwrites a file.
// (Namespace `exporter`: `export` is a keyword.)
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quilmark::exporter {

// The shell's blocking save dialog: starting folder, proposed file name, the
// one filter's name and its single extension; the chosen path, or nothing
// when cancelled.
using SaveDialog = std::function<std::optional<std::filesystem::path>(
    const std::filesystem::path& start_folder, const std::string& proposed_name, const std::string& filter_name,
    const std::string& extension)>;

// Proposes "dornavel-<timestamp>.<ext>" (unique in `folder`, which is created)
// and asks `dialog`; nothing when the folder cannot be made, the name would
// be longer than a file name may be, the dialog is cancelled or answers no
// path. Blocks: never call it on the main loop.
std::optional<std::filesystem::path> pick_save_path(const std::filesystem::path& folder, const std::string& ext,
                                                    const SaveDialog& dialog);

}  // namespace quilmark::exporter

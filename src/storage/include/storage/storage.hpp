#pragma once
// Whole-file replacement: a reader always finds the old file or the new one.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quilmark::storage {

// Who may read a file written here: the user alone (0600), or as the umask
// allows (0666 before it), for files the user keeps where others may look.
enum class FileAccess { Private, Shared };

// Writes `bytes` to a fresh temporary file "<name>.<uuid>.tmp" beside `path`
// (created exclusively, never through a link, with the modes of `access`),
// syncs it to disk, and renames it over `path`. The folder must exist. On
// any failure the temporary file is removed and `path` keeps its content.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    FileAccess access = FileAccess::Private);

// The hidden temporary file that replace_file fills beside its target:
// ".quilmark-save-<uuid>.part" for what the user saves (pictures, recording
// copies), ".quilmark-export-<uuid>.part" for the editor's export.
enum class PartFile { Save, Export };

// Writes `bytes` over `target` through a fresh part file of form `form` in
// the target's folder (created exclusively, 0666 less the umask, synced) and
// renames it into place once `before_rename`, when given, agrees. On any
// failure the part file is removed and `target` keeps its content.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, PartFile form = PartFile::Save,
                    const std::function<Status()>& before_rename = {});

// Copies `source` over `target` as replace_file writes (a save part file).
// A target with no parent folder fails with "无效的录屏保存路径".
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// Reads the whole of `path` when it is a regular file of this user. The file
// is opened without following a link at its last part and judged by what was
// opened, so no check stands apart from the read. A link there, another kind
// of file or another user's file fails with `refused`; anything else that
// keeps it from being read, with Io.
Result<std::string> read_own_file(const std::filesystem::path& path, const AppError& refused);

// copy_file_atomic from a source opened and judged as read_own_file does.
Status copy_own_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target,
                            const AppError& refused);

// read_own_file and copy_own_file_atomic for a file whoever owns it: the
// user's own file in a folder of the user's that shows every file with one
// owner (a network share mapping all users to one, a FAT or NTFS drive).
// A link there or another kind of file is still refused.
Result<std::string> read_regular_file(const std::filesystem::path& path, const AppError& refused);
Status copy_regular_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target,
                                const AppError& refused);

// A new file holding `bytes`, for the user alone (0600). Fails when the name
// is taken, by a link too; on failure nothing of it stays.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes);

// Copies `source` into a new file `target` for the user alone, as
// write_new_private_file does.
Status copy_to_new_private_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Which files named "*.tmp" count as left by a write cut short.
enum class Leftovers {
    // Every one: a folder only the application writes in, where older
    // versions left "<name>.tmp" too.
    AnyTmp,
    // Only write_atomic's own "<name>.<uuid>.tmp" and the part files of
    // replace_file and copy_file_atomic, of this user: a folder that holds
    // the user's own files as well.
    OwnFormOnly,
};

// Removes the regular files directly in `folder` (a link is never one) that
// writes cut short by the end of the process left there. Errors are ignored.
void remove_write_leftovers(const std::filesystem::path& folder, Leftovers which = Leftovers::AnyTmp);

}  // namespace quilmark::storage

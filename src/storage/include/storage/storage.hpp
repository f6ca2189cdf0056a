#pragma once
// Whole-file replacement: a reader always finds the old file or the new one.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace quilmark::storage {

// Writes `bytes` to "<path>.tmp" (mode 0666 before the umask), syncs it to
// disk, and renames it over `path`. The folder must exist. Writers of the
// same path inside this process take turns, so they never share the .tmp.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Copies `source` over `target` through ".quilmark-save-<uuid>.part" in the
// target's folder (created exclusively, synced, renamed); the temporary is
// removed on failure. A target with no parent folder fails with
// "无效的录屏保存路径".
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quilmark::storage

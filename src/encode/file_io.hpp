#pragma once
// File helpers shared by the image writers and readers.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace quilmark::encode::detail {

// Creates the parent folder of `path` with its missing ancestors (0777 less
// the umask); a path without a parent needs nothing.
Status create_parent_dirs(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` in full.
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Reads the whole file.
Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace quilmark::encode::detail

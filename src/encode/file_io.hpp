#pragma once
// File helpers shared by the image writers and readers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode::detail {

// Creates the parent folder of `path` with its missing ancestors (0777 less
// the umask); a path without a parent needs nothing.
Status create_parent_dirs(const std::filesystem::path& path);

// Replaces `path` with `bytes` through a hidden sibling renamed into place:
// a write that fails part-way leaves the old file whole and no sibling.
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The image file writers' common steps: the parent folder made, the image
// resized to (max(width, 1), max(height, 1)) when that differs, encoded, and
// the file replaced at once.
Status write_image_file(const std::filesystem::path& path, const RgbaImage& image, uint32_t width, uint32_t height,
                        const std::function<Result<std::vector<uint8_t>>(const RgbaImage&)>& encode);

// Reads the whole file.
Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace quilmark::encode::detail

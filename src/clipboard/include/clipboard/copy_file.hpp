#pragma once
// Copies an image file to the clipboard as pixels.
#include <filesystem>

#include "core/result.hpp"

namespace quilmark::commands {

// Reads the whole file (AppError::Io), decodes it by its content
// (AppError::Image) and copies the pixels (clipboard::copy_image).
Status copy_file_to_clipboard(const std::filesystem::path& path);

}  // namespace quilmark::commands

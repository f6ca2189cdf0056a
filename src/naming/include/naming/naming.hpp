#pragma once
// Default file names that never overwrite an existing file.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quilmark::naming {

// Current local time as "%Y%m%d-%H%M%S", e.g. 20250131-235959.
std::string timestamp();

// "dornavel-<timestamp>.<ext>" in `folder` (created with its parents), or
// "-2" ... "-999" before the dot when taken, then "-<SS><mmm>" from a fresh
// clock reading. With `reserve` the chosen name is created empty and
// exclusively, so two callers never get the same name; without it the name
// is only proposed (nothing is created).
Result<std::filesystem::path> unique_file_name(const std::filesystem::path& folder, std::string_view ext,
                                               bool reserve = true);

// "<base>.<ext>" in `folder`, else "<base>-2.<ext>" ... "<base>-999.<ext>":
// the first name that no entry holds, reserved as unique_file_name reserves
// it. The folder must exist. Fails with EEXIST when all of them are taken.
Result<std::filesystem::path> first_free_name(const std::filesystem::path& folder, std::string_view base,
                                              std::string_view ext, bool reserve = true);

// The date of `t` at the fixed offset +08:00, as "%Y-%m-%d".
std::string date_key_utc8(std::chrono::system_clock::time_point t);

}  // namespace quilmark::naming

#pragma once
// Where the application keeps its files.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quilmark::paths {

namespace fs = std::filesystem;

inline constexpr const char* kIdentifier = "com.halvo.dornavel";

// $TMPDIR when set and not empty, else /tmp.
fs::path temp_root();

// Makes `dir` (mode 0700) when missing and checks that it is a real directory
// (not a link) owned by this user and not writable by others; a folder of ours
// with looser bits is tightened to 0700.
Status ensure_private_dir(const fs::path& dir);

// Makes `dir` and any missing folder above it, each new one 0700 from its
// creation (what exists already is left as it is). Fails when `dir` is then
// not a folder.
Status make_private_dirs(const fs::path& dir);

// Takes group and other users' bits off every folder and regular file in
// `root` (and `root` itself), without following a link below `root`; `root`
// may be a link to a folder of this user's, which is then tightened. Folders
// of other users are left as they are and not entered. Errors are skipped.
void tighten_tree(const fs::path& root);

// A private folder `name` in the temp folder; when that name is taken by
// another user, a link or a non-folder, falls back to `name-<uid>`.
Result<fs::path> private_temp_dir(const std::string& name);

// The working folder `dornavel` (sessions, pins, collection, crono.log, ...).
Result<fs::path> work_dir();

// $XDG_CONFIG_HOME (else ~/.config) joined with the identifier; not created.
fs::path config_dir();
// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier; not created.
fs::path data_dir();

// Creates a fresh private folder `<prefix><uuid>` in the temp folder.
Result<fs::path> make_unique_temp_dir(const std::string& prefix);

// A new random (version 4) UUID, lower-case and hyphenated.
std::string new_uuid();

}  // namespace quilmark::paths

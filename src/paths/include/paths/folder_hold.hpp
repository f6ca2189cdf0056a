#pragma once
// One process at a time in the application's own folders: an exclusive lock
// on a file in each, held for the life of the process that took it.
#include <chrono>
#include <filesystem>
#include <variant>
#include <vector>

namespace quilmark::paths {

namespace fs = std::filesystem;

// The file locked in each held folder; it carries the holder's process id.
inline constexpr const char* kHoldFileName = "instance.lock";

// A folder another process holds, and that process's id (0 when it cannot be
// told).
struct HeldElsewhere {
    fs::path folder;
    long pid = 0;
};

// The locks of one process on its folders, given back when it is destroyed
// (or, at the latest, when the process ends). Children started by the process
// never inherit them.
class FolderHold {
public:
    FolderHold() = default;
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&& other) noexcept;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold();

    // How many distinct folders are held.
    size_t size() const { return fds_.size(); }

private:
    friend std::variant<FolderHold, HeldElsewhere> hold_folders(const std::vector<fs::path>&,
                                                                std::chrono::milliseconds);
    void release();
    std::vector<int> fds_;
};

// Locks `kHoldFileName` in each of `folders` (a missing folder is made 0700,
// the file is 0600). A folder named twice, or under two names, is held once.
// A folder in which the file cannot be made is left out: nothing can be made
// or removed there by this process either. While another process holds one
// of them, tries again until `patience` has passed: then answers that folder
// and its holder, holding none of them.
std::variant<FolderHold, HeldElsewhere> hold_folders(const std::vector<fs::path>& folders,
                                                     std::chrono::milliseconds patience);

}  // namespace quilmark::paths

#pragma once
// One process at a time in the application's own folders: an exclusive lock
// on a file in each, held for the life of the process that took it.
#include <chrono>
#include <filesystem>
#include <string>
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

// A folder left out of a hold, and why.
struct LeftOut {
    fs::path folder;
    std::string reason;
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
    // The folders whose hold file could not be opened or locked for another
    // reason than another holder; nothing keeps a second process out of them.
    const std::vector<LeftOut>& left_out() const { return left_out_; }

private:
    friend std::variant<FolderHold, HeldElsewhere> hold_folders(const std::vector<fs::path>&,
                                                                std::chrono::milliseconds);
    void release();
    std::vector<int> fds_;
    std::vector<LeftOut> left_out_;
};

// Locks `kHoldFileName` in each of `folders` (a missing folder is made 0700,
// the file is 0600). A folder named twice, or under two names, is held once.
// A folder in which the file cannot be made, opened or locked (another
// user's file, a link in its place, a file system without locks) is left out
// and named in left_out(); the start goes on without it. While another process holds one
// of them, tries again until `patience` has passed: then answers that folder
// and its holder, holding none of them.
std::variant<FolderHold, HeldElsewhere> hold_folders(const std::vector<fs::path>& folders,
                                                     std::chrono::milliseconds patience);

}  // namespace quilmark::paths

#include "paths/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace quilmark::paths {

namespace {
fs::path home() {
    const char* h = std::getenv("HOME");
    return (h && *h) ? fs::path(h) : fs::path("/");
}

fs::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
    return home() / fallback;
}
}  // namespace

fs::path temp_root() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

Status ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io_errno(errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISDIR(st.st_mode)) return AppError::io_errno(ENOTDIR, "not a private folder: " + dir.string());
    if (st.st_uid != ::geteuid()) return AppError::io_errno(EACCES, "folder owned by another user: " + dir.string());
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return AppError::io_errno(errno);
    return {};
}

Status make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return AppError::io_errno(ENOENT);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return AppError::io_errno(ENOTDIR, dir.string());
    }
    if (errno != ENOENT) return AppError::io_errno(errno, dir.string());
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) QM_TRY(make_private_dirs(parent));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io_errno(errno, dir.string());
    if (::stat(dir.c_str(), &st) != 0) return AppError::io_errno(errno, dir.string());
    if (!S_ISDIR(st.st_mode)) return AppError::io_errno(ENOTDIR, dir.string());
    return {};
}

namespace {
// Takes group and other users' bits off the opened folder `dir` and off every
// folder and regular file below it, and closes `dir`. Entries are reached
// through the folder that holds them and never through a link; a folder of
// another user is neither changed nor entered.
void tighten_open_folder(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(dir);
        return;
    }
    if ((st.st_mode & 0077) != 0) ::fchmod(dir, st.st_mode & 07700);
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) tighten_open_folder(sub);
            // One this user may not list still has its own modes tightened.
            else if (errno == EACCES && (st.st_mode & 0077) != 0) ::fchmodat(fd, entry->d_name, st.st_mode & 07700, 0);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
            ::fchmodat(fd, entry->d_name, st.st_mode & 07700, 0);
        }
    }
    ::closedir(listing);
}
}  // namespace

void tighten_tree(const fs::path& root) {
    // `root` itself may be a link the user made to a folder of theirs: what
    // it names is opened once, and everything below is reached from there.
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) tighten_open_folder(dir);
}

Result<fs::path> private_temp_dir(const std::string& name) {
    fs::path first = temp_root() / name;
    if (ensure_private_dir(first)) return first;
    fs::path fallback = temp_root() / (name + "-" + std::to_string(::geteuid()));
    auto st = ensure_private_dir(fallback);
    if (!st) return st.take_error();
    return fallback;
}

Result<fs::path> work_dir() { return private_temp_dir("dornavel"); }

fs::path config_dir() { return xdg("XDG_CONFIG_HOME", ".config") / kIdentifier; }
fs::path data_dir() { return xdg("XDG_DATA_HOME", ".local/share") / kIdentifier; }

std::string new_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    char out[37];
    uuid_unparse_lower(id, out);
    return out;
}

Result<fs::path> make_unique_temp_dir(const std::string& prefix) {
    std::error_code ec;
    fs::create_directories(temp_root(), ec);
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path dir = temp_root() / (prefix + new_uuid());
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return AppError::io_errno(errno);
    }
    return AppError::io_errno(EEXIST);
}

}  // namespace quilmark::paths

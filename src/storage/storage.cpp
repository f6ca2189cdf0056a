#include "storage/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>

#include "core/text.hpp"
#include "paths/paths.hpp"

namespace quilmark::storage {

namespace fs = std::filesystem;

namespace {
// Striped locks: one path always maps to the same mutex.
std::mutex& lock_for(const fs::path& path) {
    static std::array<std::mutex, 64> stripes;
    std::error_code ec;
    fs::path key = fs::absolute(path, ec);
    return stripes[std::hash<std::string>{}((ec ? path : key).lexically_normal().string()) % stripes.size()];
}

int retry_fsync(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Makes a rename durable: syncs the folder that holds the entry.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        retry_fsync(fd);
        ::close(fd);
    }
}
}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes) {
    std::lock_guard guard(lock_for(path));
    fs::path tmp = path.parent_path() / (text::lossy_utf8(path.filename().string()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return AppError::io_errno(errno);
    if (!write_all(fd, bytes.data(), bytes.size()) || retry_fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return AppError::io_errno(err);
    }
    if (::close(fd) != 0) return AppError::io_errno(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return AppError::io_errno(errno);
    sync_folder(path.parent_path());
    return {};
}

Status copy_file_atomic(const fs::path& source, const fs::path& target) {
    fs::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return AppError::msg("无效的录屏保存路径");
    fs::path tmp = folder / (".quilmark-save-" + paths::new_uuid() + ".part");

    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return AppError::io_errno(errno);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return AppError::io_errno(err);
    }
    auto fail = [&](int err) -> Status {
        if (out >= 0) ::close(out);
        ::close(in);
        ::unlink(tmp.c_str());
        return AppError::io_errno(err);
    };
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        if (!write_all(out, buf, size_t(n))) return fail(errno);
    }
    if (retry_fsync(out) != 0) return fail(errno);
    int rc = ::close(out);
    out = -1;
    if (rc != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    ::close(in);
    sync_folder(folder);
    return {};
}

}  // namespace quilmark::storage

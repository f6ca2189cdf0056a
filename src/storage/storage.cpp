/*
 * Files are replaced by filling a fresh temporary file beside the target and renaming it over the
 * target, so the target's old content stays until the rename. New files are always created
 * exclusively and never through a link. Files are read only once the opened descriptor proves to
 * be a regular file, and for the "own" variants one owned by the effective user. replace_file and
 * the copy functions share replace_through_part; write_atomic keeps its own loop and also takes a
 * lock per path. Temporary names follow fixed forms, which remove_write_leftovers recognises
 * later.
 */
#include "storage/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "paths/paths.hpp"

namespace quilmark::storage {

namespace fs = std::filesystem;

namespace {
// Striped locks: one path always maps to the same mutex.
std::mutex& lock_for(const fs::path& path) {
    // All paths share these 64 mutexes. Two different paths that hash to the same stripe only wait
    // for each other; they never conflict.
    static std::array<std::mutex, 64> stripes;
    std::error_code ec;
    // With the absolute, normalised form, "a.json", "./a.json" and its full path all take one
    // stripe. When absolute fails, the path as given is used instead.
    fs::path key = fs::absolute(path, ec);
    return stripes[std::hash<std::string>{}((ec ? path : key).lexically_normal().string()) % stripes.size()];
}

int retry_fsync(int fd) {
    int rc;
    // fsync interrupted by a signal is retried. Any other failure leaves errno for the caller's
    // fail(errno).
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        // write may take only part of the buffer: with 100 bytes and a return of 60, the next call
        // writes the remaining 40. Zero bytes returns true without a call.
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

// Copies what is left to read of `in` into `out`; false with errno set.
bool copy_all(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A read of 0 is end of file and the only successful exit.
        if (n == 0) return true;
        if (!write_all(out, buf, size_t(n))) return false;
    }
}

// A new file for writing: never an existing name, never through a link.
int create_exclusive(const fs::path& path, FileAccess access) {
    const mode_t mode = access == FileAccess::Private ? 0600 : 0666;
    // O_EXCL makes an existing entry, a dangling link too, fail with EEXIST. The 0666 of Shared is
    // still reduced by the umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Who must own a file opened for reading.
enum class Owner { User, Anyone };

// `path` opened for reading when it is a regular file (of this user, when
// `owner` says so): the last part is not followed when it is a link, and what
// was opened is what is judged. Without O_NONBLOCK, opening a pipe would wait
// for a writer before it could be refused.
Result<int> open_regular(const fs::path& path, Owner owner, const AppError& refused) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // ELOOP is what O_NOFOLLOW gives for a link at the last part, so a link becomes `refused`;
    // every other open failure is Io.
    if (fd < 0) return errno == ELOOP ? refused : AppError::io_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return AppError::io_errno(err);
    }
    // Ownership is compared with the effective uid, not the real one.
    if (!S_ISREG(st.st_mode) || (owner == Owner::User && st.st_uid != ::geteuid())) {
        ::close(fd);
        return refused;
    }
    return fd;
}

// Makes a rename durable: syncs the folder that holds the entry.
void sync_folder(const fs::path& folder) {
    // An empty folder means the target had no parent part, so its entry lies in the current
    // directory. Failures are ignored because the rename has already happened.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        retry_fsync(fd);
        ::close(fd);
    }
}
}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
    std::lock_guard guard(lock_for(path));
    const std::string base = text::lossy_utf8(path.filename().string());
    fs::path tmp;
    int fd = -1;
    // Up to 8 fresh names are tried. Only EEXIST leads to another try; any other error stops at
    // once, and errno from that last open is reported.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = path.parent_path() / (base + "." + paths::new_uuid() + ".tmp");
        fd = create_exclusive(tmp, access);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return AppError::io_errno(errno);
    // The argument errno is read at the call, before close or unlink can change it. fd is closed
    // only while still open.
    auto fail = [&](int err) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return AppError::io_errno(err);
    };
    if (!write_all(fd, bytes.data(), bytes.size()) || retry_fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    // Setting fd to -1 keeps fail from closing the descriptor twice. A failed close counts as a
    // failed write.
    fd = -1;
    if (closed != 0) return fail(errno);
    // The temporary file sits in the target's folder, so the rename stays on one filesystem and
    // replaces the target in one step.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    sync_folder(path.parent_path());
    return {};
}

Status write_new_private_file(const fs::path& path, std::string_view bytes) {
    const int fd = create_exclusive(path, FileAccess::Private);
    if (fd < 0) return AppError::io_errno(errno);
    // This writes straight into the final name with no temporary file and no fsync. The first
    // error is kept over a later close error, and the partial file is unlinked.
    int err = write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return {};
    ::unlink(path.c_str());
    return AppError::io_errno(err);
}

Status copy_to_new_private_file(const fs::path& source, const fs::path& target) {
    // Here the source is opened following links, with no regular-file or owner check, unlike
    // open_regular.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return AppError::io_errno(errno);
    const int out = create_exclusive(target, FileAccess::Private);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return AppError::io_errno(err);
    }
    int err = copy_all(in, out) ? 0 : errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err == 0) return {};
    ::unlink(target.c_str());
    return AppError::io_errno(err);
}

namespace {
// The part files of replace_file: "<prefix><uuid><suffix>" in the target's folder.
constexpr std::string_view kSavePrefix = ".quilmark-save-", kExportPrefix = ".quilmark-export-",
                           kPartSuffix = ".part";

std::string_view part_prefix(PartFile form) { return form == PartFile::Export ? kExportPrefix : kSavePrefix; }

// A lower-case hyphenated UUID, as paths::new_uuid gives.
bool is_own_uuid(std::string_view uuid) {
    // Checks the 8-4-4-4-12 layout, with hyphens at indexes 8, 13, 18 and 23 and lower-case hex
    // elsewhere. Upper-case hex is rejected.
    if (uuid.size() != 36) return false;
    for (size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_part_file(std::string_view name) {
    if (!name.ends_with(kPartSuffix)) return false;
    for (std::string_view prefix : {kSavePrefix, kExportPrefix})
        if (name.starts_with(prefix) && name.size() >= prefix.size() + kPartSuffix.size())
            return is_own_uuid(name.substr(prefix.size(), name.size() - prefix.size() - kPartSuffix.size()));
    return false;
}

// "<name>.<uuid>.tmp", as write_atomic names its temporary files, or a part
// file of replace_file.
bool has_own_temporary_form(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr size_t uuid_size = 36;
    if (is_part_file(name)) return true;
    // The shortest accepted name is 42 characters: one name character, a dot, 36 UUID characters
    // and ".tmp". The dot must sit right before the UUID.
    if (!name.ends_with(suffix) || name.size() < 1 + 1 + uuid_size + suffix.size()) return false;
    if (name[name.size() - suffix.size() - uuid_size - 1] != '.') return false;
    return is_own_uuid(name.substr(name.size() - suffix.size() - uuid_size, uuid_size));
}

bool is_leftover(const fs::path& path, Leftovers which) {
    const std::string name = path.filename().string();
    // AnyTmp needs a name longer than ".tmp", so a file named just ".tmp" is kept.
    if (which == Leftovers::OwnFormOnly ? !has_own_temporary_form(name) : !(name.size() > 4 && name.ends_with(".tmp")))
        return false;
    struct stat st {};
    // lstat does not follow links, so links, folders and other non-regular entries are never
    // removed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // OwnFormOnly also requires that the effective user owns the file.
    return which == Leftovers::AnyTmp || st.st_uid == ::geteuid();
}
}  // namespace

void remove_write_leftovers(const fs::path& folder, Leftovers which) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // Names are collected before anything is removed, so the iteration never sees entries vanish.
    // It stops at its first error, and what was collected by then is still removed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_leftover(it->path(), which)) leftovers.push_back(it->path());
    for (const fs::path& p : leftovers) fs::remove(p, ec);
}

namespace {
Status check_copy_target(const fs::path& target) {
    // The message text is returned as written. A target such as "clip.mp4", with no folder part,
    // fails here.
    if (target.parent_path().empty() || !target.has_filename()) return AppError::msg("无效的录屏保存路径");
    return {};
}

// Fills a fresh part file beside `target` with `fill` (false with errno set
// when it fails), syncs it and renames it over `target` once `before_rename`
// agrees; on failure the part file is gone.
Status replace_through_part(const fs::path& target, PartFile form, const std::function<bool(int)>& fill,
                            const std::function<Status()>& before_rename) {
    const fs::path folder = target.parent_path();
    // Unlike write_atomic, only one name is tried, and a taken name fails with EEXIST.
    const fs::path tmp = folder / (std::string(part_prefix(form)) + paths::new_uuid() + std::string(kPartSuffix));
    int fd = create_exclusive(tmp, FileAccess::Shared);
    if (fd < 0) return AppError::io_errno(errno);
    auto fail = [&](int err) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return AppError::io_errno(err);
    };
    if (!fill(fd) || retry_fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    // before_rename runs only after the part file is synced and closed. When it refuses, the part
    // file is unlinked, the target is untouched, and its own Status is returned unchanged.
    if (before_rename) {
        if (Status wanted = before_rename(); !wanted) {
            ::unlink(tmp.c_str());
            return wanted;
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    sync_folder(folder);
    return {};
}
}  // namespace

Status replace_file(const fs::path& target, std::string_view bytes, PartFile form,
                    const std::function<Status()>& before_rename) {
    return replace_through_part(
        target, form, [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, before_rename);
}

namespace {
// Copies what `in` holds over `target` as replace_file writes; `in` is closed
// in every case.
Status copy_opened_atomic(int in, const fs::path& target) {
    // `in` is closed after the copy whether it succeeded or failed, so callers never close it.
    Status copied = replace_through_part(target, PartFile::Save, [in](int out) { return copy_all(in, out); }, {});
    ::close(in);
    return copied;
}
}  // namespace

Status copy_file_atomic(const fs::path& source, const fs::path& target) {
    // The target is checked before the source is opened, so a bad target leaves no descriptor to
    // close.
    QM_TRY(check_copy_target(target));
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return AppError::io_errno(errno);
    return copy_opened_atomic(in, target);
}

namespace {

Status copy_regular_atomic(const fs::path& source, const fs::path& target, Owner owner, const AppError& refused) {
    QM_TRY(check_copy_target(target));
    auto in = open_regular(source, owner, refused);
    if (!in) return in.take_error();
    return copy_opened_atomic(*in, target);
}

Result<std::string> read_regular(const fs::path& path, Owner owner, const AppError& refused) {
    auto fd = open_regular(path, owner, refused);
    if (!fd) return fd.take_error();
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(*fd, buf, sizeof buf);
        // A read interrupted by a signal is retried. A negative return is an Io error; zero ends
        // the read with the bytes gathered so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            ::close(*fd);
            if (err != 0) return AppError::io_errno(err);
            return bytes;
        }
        bytes.append(buf, size_t(n));
    }
}

}  // namespace

Status copy_own_file_atomic(const fs::path& source, const fs::path& target, const AppError& refused) {
    return copy_regular_atomic(source, target, Owner::User, refused);
}

Status copy_regular_file_atomic(const fs::path& source, const fs::path& target, const AppError& refused) {
    return copy_regular_atomic(source, target, Owner::Anyone, refused);
}

Result<std::string> read_own_file(const fs::path& path, const AppError& refused) {
    return read_regular(path, Owner::User, refused);
}

Result<std::string> read_regular_file(const fs::path& path, const AppError& refused) {
    return read_regular(path, Owner::Anyone, refused);
}

}  // namespace quilmark::storage

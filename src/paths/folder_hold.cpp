#include "paths/folder_hold.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "paths/paths.hpp"

namespace quilmark::paths {

FolderHold::FolderHold(FolderHold&& other) noexcept
    : fds_(std::move(other.fds_)), left_out_(std::move(other.left_out_)) {
    other.fds_.clear();
}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        release();
        fds_ = std::move(other.fds_);
        left_out_ = std::move(other.left_out_);
        other.fds_.clear();
    }
    return *this;
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

namespace {

constexpr std::chrono::milliseconds kRetryStep{50};

// The holder's process id as it wrote it; 0 when there is none yet.
long holder_pid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

void write_pid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

enum class Outcome { Held, Busy, Skipped };

std::string error_text(int err) {
    if (err == ELOOP) return std::string("el archivo ") + kHoldFileName + " es un enlace";
    return AppError::io_errno(err).display();
}

// Opens and locks the hold file of `folder` without waiting. The file it
// locked must still be the one under that name: a file removed or replaced
// meanwhile would be held by nobody else. When it skips the folder, `why`
// says why.
Outcome lock_one(const fs::path& folder, int& fd, long& holder, std::string& why) {
    fd = -1;
    if (auto made = make_private_dirs(folder); !made) {
        why = made.error().display();
        return Outcome::Skipped;
    }
    const fs::path file = folder / kHoldFileName;
    for (;;) {
        const int opened = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (opened < 0) {
            why = error_text(errno);
            return Outcome::Skipped;
        }
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            holder = holder_pid(opened);
            ::close(opened);
            if (err == EWOULDBLOCK) return Outcome::Busy;
            why = error_text(err);
            return Outcome::Skipped;
        }
        struct stat held {}, named {};
        if (::fstat(opened, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd = opened;
            return Outcome::Held;
        }
        ::close(opened);
    }
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::variant<FolderHold, HeldElsewhere> hold_folders(const std::vector<fs::path>& folders,
                                                     std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // All or none at each try, so that two processes each holding part
        // of the folders never wait for one another.
        FolderHold hold;
        HeldElsewhere busy;
        bool all = true;
        for (const fs::path& folder : folders) {
            // A folder already held under another name: a second lock on it
            // would be refused by our own.
            const fs::path file = folder / kHoldFileName;
            const bool seen = std::any_of(hold.fds_.begin(), hold.fds_.end(), [&](int fd) {
                const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (probe < 0) return false;
                const bool same = same_file(fd, probe);
                ::close(probe);
                return same;
            });
            if (seen) continue;
            int fd = -1;
            long holder = 0;
            std::string why;
            const Outcome outcome = lock_one(folder, fd, holder, why);
            if (outcome == Outcome::Held) hold.fds_.push_back(fd);
            if (outcome == Outcome::Skipped) hold.left_out_.push_back({folder, std::move(why)});
            if (outcome == Outcome::Busy) {
                busy = {folder, holder};
                all = false;
                break;
            }
        }
        if (all) {
            for (int fd : hold.fds_) write_pid(fd);
            return hold;
        }
        hold.release();
        if (std::chrono::steady_clock::now() >= give_up) return busy;
        std::this_thread::sleep_for(kRetryStep);
    }
}

}  // namespace quilmark::paths

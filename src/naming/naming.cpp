/*
 * Builds file names from the local clock and counters, either reserving a name by exclusive
 * creation or only checking that no entry holds it. unique_file_name makes the folder and tries
 * the numbered names of first_free_name under a timestamped base. Only when all 999 of those are
 * taken does it fall back to a seconds-and-milliseconds tail; both loops act on the outcome of
 * claim.
 */
#include "naming/naming.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quilmark::naming {

namespace fs = std::filesystem;

namespace {
std::string format_local(std::time_t t, const char* fmt) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// "%S%3f": two-digit seconds and three-digit milliseconds of the local time.
std::string seconds_millis() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d", format_local(std::chrono::system_clock::to_time_t(now), "%S").c_str(),
                  int(ms));
    return buf;
}

enum class Claim { Taken, Free, Failed };

// Reserves by exclusive creation, or checks for any entry (links not followed).
Claim claim(const fs::path& p, bool reserve, int& err) {
    if (reserve) {
        // O_EXCL makes the check and the creation one step, so of two callers racing for one name
        // only one gets Free; the file is closed at once and left empty.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return Claim::Free;
        }
        if (errno == EEXIST) return Claim::Taken;
        err = errno;
        return Claim::Failed;
    }
    struct stat st {};
    // Without reserve only lstat is asked: an entry of any kind, a dangling link included, counts
    // as taken, and nothing is created.
    return ::lstat(p.c_str(), &st) == 0 ? Claim::Taken : Claim::Free;
}
}  // namespace

std::string timestamp() { return format_local(std::time(nullptr), "%Y%m%d-%H%M%S"); }

Result<fs::path> first_free_name(const fs::path& folder, std::string_view base, std::string_view ext, bool reserve) {
    const std::string dot_ext = "." + std::string(ext);
    int err = 0;
    for (int n = 1; n <= 999; ++n) {
        // n = 1 gives the bare name: base "a" with ext "txt" tries a.txt, then a-2.txt, up to
        // a-999.txt.
        const std::string name = std::string(base) + (n == 1 ? "" : "-" + std::to_string(n)) + dot_ext;
        const fs::path candidate = folder / name;
        switch (claim(candidate, reserve, err)) {
            case Claim::Free: return candidate;
            case Claim::Failed: return AppError::io_errno(err);
            case Claim::Taken: break;
        }
    }
    return AppError::io_errno(EEXIST);
}

Result<fs::path> unique_file_name(const fs::path& folder, std::string_view ext, bool reserve) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::io(ec);
    const std::string base = "dornavel-" + timestamp();
    const std::string dot_ext = "." + std::string(ext);
    auto numbered = first_free_name(folder, base, ext, reserve);
    // Only the EEXIST of an exhausted counter moves on to the fallback; a name found, or any other
    // failure, goes back as it is.
    if (numbered || numbered.error().io_code() != std::errc::file_exists) return numbered;
    int err = 0;
    // Every numbered name of this second is taken: use the clock's
    // milliseconds, and keep the rule that a name is never handed out twice.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string tail = seconds_millis();
        // The first attempt's tail is just the digits, e.g. -59123 for second 59 and 123 ms; later
        // ones add -1, -2 and so on, and each attempt reads the clock anew.
        if (attempt > 0) tail += "-" + std::to_string(attempt);
        fs::path candidate = folder / (base + "-" + tail + dot_ext);
        switch (claim(candidate, reserve, err)) {
            case Claim::Free: return candidate;
            case Claim::Failed: return AppError::io_errno(err);
            case Claim::Taken: break;
        }
    }
    return AppError::io_errno(EEXIST);
}

std::string date_key_utc8(std::chrono::system_clock::time_point t) {
    // Adding eight hours' seconds and formatting as UTC gives the calendar date at +08:00, so an
    // instant at 16:00 UTC or later already falls on the next day.
    std::time_t shifted = std::chrono::system_clock::to_time_t(t) + 28800;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace quilmark::naming

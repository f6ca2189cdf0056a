/*
 * Records stage timings: enable() fixes the start instant once and sets the flag with release
 * ordering, so any thread whose mark sees the flag also sees that instant. Each mark formats the
 * elapsed milliseconds and the stage into one line, then appends it to crono.log, reopened per
 * call under a mutex.
 */
#include "crono/crono.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "paths/paths.hpp"

namespace quilmark::crono {

namespace {
std::atomic<bool> g_enabled{false};
std::once_flag g_start_once;
std::chrono::steady_clock::time_point g_start;
std::mutex g_file_lock;
}  // namespace

void enable() {
    std::call_once(g_start_once, [] { g_start = std::chrono::steady_clock::now(); });
    g_enabled.store(true, std::memory_order_release);
}

bool enabled() { return g_enabled.load(std::memory_order_acquire); }

void mark(std::string_view stage) {
    if (!enabled()) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.1f\t", ms);
    std::string line = stamp;
    line.append(stage);
    line += '\n';

    auto dir = paths::work_dir();
    // No working folder means the mark is dropped silently.
    if (!dir) return;
    std::string path = (*dir / "crono.log").string();

    std::lock_guard lock(g_file_lock);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    // Partial writes resume where they stopped; EINTR retries, any other error abandons the rest
    // of the line.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    ::close(fd);
}

}  // namespace quilmark::crono

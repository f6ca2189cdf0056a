/*
 * Runs a program as a child whose standard output and error go to new files in a fresh private
 * temp folder. It polls the child every 10 ms until it ends or its time limit passes, killing and
 * reaping it on timeout. The files are read only after the child ends, each capped at
 * kMaxOutputBytes; a zero exit answers standard output, anything else a message from standard
 * error. run_native_tool needs set_native_tool_path to have been called first; that path is kept
 * under a lock.
 */
#include "owned_process/owned_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "paths/paths.hpp"

extern char** environ;

namespace quilmark::owned_process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::mutex g_path_lock;
std::optional<fs::path> g_path;

struct Child {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

// Stops the child when it still runs and reaps it, so no zombie stays.
void kill_child(Child& child) {
    // A pid of zero or less was never spawned, and a reaped child's pid may already belong to
    // another process, so neither is signalled.
    if (child.pid <= 0 || child.reaped) return;
    ::kill(child.pid, SIGKILL);
    // Waits blocking, retrying when a signal interrupts, until the killed child is collected.
    while (::waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
}

// Reads one output file, refusing more than kMaxOutputBytes.
Result<std::string> read_output(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return AppError::io_errno(errno);
    std::string out;
    // One byte beyond the cap lets a read that fills the buffer prove the file too large without
    // reading the rest; a file of exactly kMaxOutputBytes passes.
    out.resize(kMaxOutputBytes + 1);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return AppError::io_errno(err);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > kMaxOutputBytes)
        return AppError::io(std::make_error_code(std::errc::invalid_argument), "Native helper output is too large");
    out.resize(got);
    return out;
}

void remove_temp_files(const fs::path& dir) {
    ::unlink((dir / "stdout").c_str());
    ::unlink((dir / "stderr").c_str());
    ::rmdir(dir.c_str());
}

int create_output(const fs::path& file) {
    // O_EXCL with O_NOFOLLOW fails when anything, a link included, already has the name, so the
    // child writes only to a file made here with mode 0600.
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

Result<std::string> run_in(const fs::path& dir, const fs::path& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds time_limit) {
    int out_fd = create_output(dir / "stdout");
    if (out_fd < 0) return AppError::io_errno(errno);
    int err_fd = create_output(dir / "stderr");
    if (err_fd < 0) {
        int e = errno;
        ::close(out_fd);
        return AppError::io_errno(e);
    }

    std::vector<std::string> argv_store;
    argv_store.push_back(program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into argv_store, which must live until posix_spawn returns; argv[0] is
    // the program's path.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    Child child;
    int rc = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    // The parent's copies were closed whether or not the spawn worked, since the child writes
    // through its own duplicates as descriptors 1 and 2; posix_spawn answers an error number
    // rather than setting errno.
    if (rc != 0) return AppError::io_errno(rc);

    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (;;) {
        // WNOHANG answers 0 while the child still runs; the deadline is checked only after such a
        // poll, so a child that ended before the check is collected rather than killed.
        pid_t r = ::waitpid(child.pid, &child.status, WNOHANG);
        if (r == child.pid) {
            child.reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            int e = errno;
            kill_child(child);
            return AppError::io_errno(e);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_child(child);
            return AppError::io(std::make_error_code(std::errc::timed_out), "Native helper timed out");
        }
        std::this_thread::sleep_for(10ms);
    }

    auto out = read_output(dir / "stdout");
    if (!out) return out.take_error();
    auto err = read_output(dir / "stderr");
    if (!err) return err.take_error();

    // A child killed by a signal or exiting non-zero yields its standard error, made valid UTF-8,
    // trimmed and cut to 500 characters.
    if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) return std::move(out).value();
    return AppError::msg(text::first_chars(text::trim(text::lossy_utf8(*err)), kMaxMessageChars));
}
}  // namespace

bool set_native_tool_path(fs::path path) {
    std::lock_guard lock(g_path_lock);
    if (g_path) return false;
    g_path = std::move(path);
    return true;
}

std::optional<fs::path> native_tool_path() {
    std::lock_guard lock(g_path_lock);
    return g_path;
}

std::chrono::milliseconds time_limit_for(const std::vector<std::string>& args) {
    // The test is case-sensitive: {"join", ...} gets 210 s, while {"Join"} or no arguments get 60
    // s.
    return (!args.empty() && args.front() == "join") ? std::chrono::milliseconds(210s)
                                                     : std::chrono::milliseconds(60s);
}

Result<std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit) {
    // A fresh private folder per run (0700, made atomically under a random name).
    auto dir = paths::make_unique_temp_dir("quilmark-helper-");
    if (!dir) return dir.take_error();
    auto result = run_in(*dir, program, args, time_limit);
    // Removal runs after success and failure alike, and its own errors are ignored.
    remove_temp_files(*dir);
    return result;
}

Result<std::string> run_native_tool(const std::vector<std::string>& args) {
    auto program = native_tool_path();
    if (!program) return AppError::msg("Native tools are not initialized");
    return run_program(*program, args, time_limit_for(args));
}

}  // namespace quilmark::owned_process

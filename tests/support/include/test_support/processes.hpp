#pragma once
// Starting other programs from a test with an environment of its own, and
// stopping them again.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// This process's environment as NAME=value entries.
inline std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Gives `name` the value `value` in `env`, in place of any it had.
inline void set_variable(std::vector<std::string>& env, std::string_view name, const std::string& value) {
    const std::string prefix = std::string(name) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
}

// Starts `args` (the program is looked up on PATH when it names no folder)
// with the environment `env`. Its standard error goes to `err`, or stays this
// process's when `err` is empty. With `own_group` it leads a process group of
// its own, so that stopping it reaches what it starts.
inline pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& err = {},
                   bool own_group = false) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The wait status of `pid` once it has ended, or nothing while it still runs
// after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int st = 0;
    if (!wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limit)) return std::nullopt;
    return st;
}

// A wait status as a shell shows it: the exit code, or 128 + the signal.
inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The standard output of a shell command.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// Every process below `pid` (its children, theirs, and so on), as the
// process table shows them now.
inline std::vector<pid_t> descendants(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
        if (!f) continue;
        char line[1024] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const std::string stat(line, n);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        parents.emplace_back(pid_t(std::stoi(name)), pid_t(parent));
    }
    std::vector<pid_t> out;
    for (size_t at = 0, before = 0;; before = at) {
        for (const auto& [child, parent] : parents)
            if ((parent == pid || std::find(out.begin(), out.end(), parent) != out.end()) &&
                std::find(out.begin(), out.end(), child) == out.end())
                out.push_back(child);
        at = out.size();
        if (at == before) break;
    }
    return out;
}

// Asks `pid` and the process group it may lead to end; what still runs
// after five seconds is killed.
inline void stop(pid_t pid) {
    // A failed spawn leaves no process: -1 or 0 here would signal every
    // process we may signal, or our own group.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    if (!wait_exit(pid, std::chrono::seconds(5))) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
    }
}

}  // namespace test_support

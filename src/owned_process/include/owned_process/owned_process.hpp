#pragma once
// Runs the native tools program as a child process with a time limit; its
// output goes to files in a private temp folder, never through pipes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quilmark::owned_process {

inline constexpr size_t kMaxOutputBytes = 8 * 1024 * 1024;
inline constexpr size_t kMaxMessageChars = 500;

// The tools program's path, set once at start-up; later calls are ignored
// and answer false.
bool set_native_tool_path(std::filesystem::path path);
std::optional<std::filesystem::path> native_tool_path();

// 210 s when the first argument is exactly "join", else 60 s.
std::chrono::milliseconds time_limit_for(const std::vector<std::string>& args);

// Runs the tools program with exactly these arguments and answers its
// standard output; errors as the runner's table says.
Result<std::string> run_native_tool(const std::vector<std::string>& args);

// The same run for any program and time limit.
Result<std::string> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit);

}  // namespace quilmark::owned_process

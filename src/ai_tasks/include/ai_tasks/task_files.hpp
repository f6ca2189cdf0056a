#pragma once
// The files a task record may name: only those the application makes for it.
// A record naming anything else (a hand-edited or damaged tasks.json) stays
// in the list, but its files are neither read nor deleted. Pure.
#include <filesystem>
#include <string_view>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

inline constexpr const char* kDamagedTask = "任务记录已损坏，无法处理它的文件";

// A task id as the application makes it: a UUID, lower-case and hyphenated.
bool is_task_id(std::string_view id);

// Whether every path of `task` is one the application makes for it inside
// `ai` (the ai folder): its id as above; its originals
// <ai>/originals/<id>/<1..10>.png; its layers
// <ai>/layers/<id>-<attempt>-<uuid>/<0..16>.png; its result a layer's file
// (layer tasks) or a file named "Quilmark-AI-<timestamp>-<uuid>.<ext>" at a
// plain absolute path (the save folder's). kDamagedTask otherwise.
Status check_task_files(const std::filesystem::path& ai, const AiTask& task);

}  // namespace quilmark::ai_tasks

#pragma once
// The files a task record may name: only those the application makes for it.
// A record naming anything else (a hand-edited or damaged tasks.json) stays
// in the list, but its files are neither read nor deleted. Pure.
#include <filesystem>
#include <optional>
#include <string>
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

// Where a path the application made lies below its ai folder:
// "originals/<id>/<n>.png" or "layers/<folder>/<n>.png", read from the last
// parts of an absolute path whose part before them is "ai". None for any
// other text. The shape of the parts is check_task_files' to judge.
std::optional<std::string> place_below_ai(std::string_view path);

// Moves each original and layer path of `task` (and a layer task's result)
// to the same place below `ai`, today's ai folder, so that a data folder
// reached by another path (renamed, moved, restored, behind a link) keeps its
// records. Paths of no such place are left as they are.
void rebase_task_files(const std::filesystem::path& ai, AiTask& task);

// Whether `file` lies below `folder` and no part of it below the folder is a
// link: kDamagedTask when one is, when one is "..", or when it is not below
// the folder at all.
// A missing part is no error here: reading the file tells.
Status check_no_links_below(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace quilmark::ai_tasks

#pragma once
// One image (a capture's region, a scrolling capture's long image) into a new
// AI task.
#include "ai_tasks/task.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

Result<AiTask> submit_capture(shell::App& app, const RgbaImage& image, bool layer_decomposition);

}  // namespace quilmark::ai_tasks

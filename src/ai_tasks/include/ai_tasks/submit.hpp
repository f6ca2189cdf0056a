#pragma once
// One image (a capture's region, a scrolling capture's long image) into a new
// AI task, and the overlay's command that submits its selection.
#include <cstdint>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::shell {
class App;
}
namespace quilmark::commands {
class Registry;
}

namespace quilmark::ai_tasks {

inline constexpr const char* kSubmissionBusy = "正在提交截图，请稍候";
inline constexpr const char* kStaleCapture = "截图已失效，请重新截图后整理";
inline constexpr const char* kLayerSplitTooThin = "图层拆分缩放后像素不足，请避免过于细长的截图";

// A layer split works on the image brought to 1920 pixels on its longer
// side; it needs at least 512 × 512 pixels' worth there, so nothing longer
// and thinner than about 14 : 1 passes, whatever its size.
Status check_layer_split(uint32_t width, uint32_t height);

Result<AiTask> submit_capture(shell::App& app, const RgbaImage& image, bool layer_decomposition);

// submit_ai_task.
void register_submit_commands(commands::Registry& registry);

}  // namespace quilmark::ai_tasks

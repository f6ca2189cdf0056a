#pragma once
// The submission prompt's requests: its page asks for the pending number and
// presents it (placed, shown, and hidden again by a timer) or dismisses it.
// A request carrying any other number than the pending one does nothing, and
// a prompt is presented at most once.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace quilmark::shell {
class App;
}
namespace quilmark::commands {
class Registry;
}

namespace quilmark::submission_feedback {

inline constexpr const char* kNotFeedbackWindow = "开始整理提示窗口无权执行此操作";
// How long a presented prompt stays when its page does not dismiss it.
inline constexpr std::chrono::milliseconds kHideAfter{1200};

// Only the prompt's own window may call its commands.
Status check_caller(std::string_view window_label);

// Main-thread steps of the page's requests.
void present(shell::App& app, uint64_t sequence);
// Clears the pending number when it is `sequence` and then hides the prompt;
// whether it was current.
bool hide_if_current(shell::App& app, uint64_t sequence);

// submission_feedback_ready, _present and _dismiss.
void register_submission_feedback_commands(commands::Registry& registry);

}  // namespace quilmark::submission_feedback

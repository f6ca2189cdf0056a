#pragma once
// The completion toast: announced once an AI task's result has been saved;
// its page asks for the pending number and presents, dismisses or opens it.
// A request carrying any other number than the pending one does nothing.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace quilmark::shell {
class App;
}
namespace quilmark::commands {
class Registry;
}

namespace quilmark::completion_toast {

inline constexpr const char* kNotToastWindow = "通知窗口无权执行此操作";

// Posts the announcement to the main thread and returns at once.
void notify_completed(shell::App& app);

// Only the toast's own window may call its commands.
Status check_caller(std::string_view window_label);

// Main-thread steps of the page's requests.
void present(shell::App& app, uint64_t sequence);
// Clears the pending number when it is `sequence` and then hides the toast;
// whether it was current.
bool hide_if_current(shell::App& app, uint64_t sequence);
// hide_if_current, and for the current number the main window at "ai".
void open(shell::App& app, uint64_t sequence);

// completion_toast_ready, _present, _dismiss and _open.
void register_completion_toast_commands(commands::Registry& registry);

}  // namespace quilmark::completion_toast

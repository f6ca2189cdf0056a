/*
 * Connects the completion toast's page commands to the notice machinery. Each request is first
 * checked to come from the toast window, then runs as a step against CompletionToasts, which holds
 * the pending sequence number. present shows the toast only while its number is pending, and
 * hide_if_current clears the number and hides the toast. open does the same and then shows the
 * settings at "ai". Any window failure is reported as the toast being unavailable.
 */
#include "completion_toast/completion_toast.hpp"

#include "app_state/notices.hpp"
#include "commands/notice_commands.hpp"
#include "commands/registry.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::completion_toast {

using windows_mgr::kCompletionToastUnavailable;
using windows_mgr::report_unavailable;

void notify_completed(shell::App& app) {
    // Captures app by reference, so the app must outlive the posted task.
    mainloop::post([&app] { windows_mgr::show_completion_toast(app); });
}

Status check_caller(std::string_view window_label) {
    if (window_label != windows_mgr::kCompletionToastLabel) return AppError::msg(kNotToastWindow);
    return {};
}

void present(shell::App& app, uint64_t sequence) {
    // A number that is no longer pending presents nothing.
    if (!app.state<CompletionToasts>().is_pending(sequence)) return;
    if (!windows_mgr::place_completion_toast(app)) report_unavailable(kCompletionToastUnavailable);
}

bool hide_if_current(shell::App& app, uint64_t sequence) {
    if (!app.state<CompletionToasts>().hide_if_current(sequence)) return false;
    if (!windows_mgr::hide_notice_window(app, windows_mgr::kCompletionToastLabel))
        report_unavailable(kCompletionToastUnavailable);
    return true;
}

void open(shell::App& app, uint64_t sequence) {
    // Settings open only for the current number, and hiding clears it, so a repeated open with the
    // same number does nothing.
    if (!hide_if_current(app, sequence)) return;
    if (!windows_mgr::show_settings(app, "ai")) report_unavailable(kCompletionToastUnavailable);
}

void register_completion_toast_commands(commands::Registry& registry) {
    registry.add("completion_toast_ready", commands::Kind::Sync,
                 commands::notice_ready<CompletionToasts>(check_caller));
    registry.add("completion_toast_present", commands::Kind::Async, commands::notice_step(check_caller, present));
    // Dismiss ignores whether the number was current; the command answers the same either way.
    registry.add("completion_toast_dismiss", commands::Kind::Async,
                 commands::notice_step(check_caller, [](shell::App& app, uint64_t n) {
                     (void)hide_if_current(app, n);
                 }));
    registry.add("completion_toast_open", commands::Kind::Async, commands::notice_step(check_caller, open));
}

}  // namespace quilmark::completion_toast

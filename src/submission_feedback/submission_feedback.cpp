/*
 * Carries out the prompt page's commands. Each command first passes check_caller; present then
 * places the window for the pending number and starts a hide timer, while dismiss and the timer
 * both end in hide_if_current. The SubmissionFeedbacks state decides whether a number is current,
 * so a step for a stale number leaves the window as it is.
 */
#include "submission_feedback/submission_feedback.hpp"

#include "app_state/notices.hpp"
#include "commands/notice_commands.hpp"
#include "commands/registry.hpp"
#include "core/quit.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_windows.hpp"

namespace quilmark::submission_feedback {

using windows_mgr::kSubmissionFeedbackUnavailable;
using windows_mgr::report_unavailable;

Status check_caller(std::string_view window_label) {
    // Any window label other than the prompt's gets the fixed refusal text.
    if (window_label != windows_mgr::kSubmissionFeedbackLabel) return AppError::msg(kNotFeedbackWindow);
    return {};
}

void present(shell::App& app, uint64_t sequence) {
    SubmissionFeedbacks& feedbacks = app.state<SubmissionFeedbacks>();
    const auto anchor = feedbacks.to_present(sequence);
    // Without an anchor there is nothing to present for this number, and nothing is changed or
    // reported.
    if (!anchor) return;
    if (!windows_mgr::place_submission_feedback(app, *anchor)) {
        // Not marked presented: a later present may try again.
        report_unavailable(kSubmissionFeedbackUnavailable);
        return;
    }
    feedbacks.mark_presented(sequence);
    // The timer sleeps on the blocking pool, which quitting waits for; the
    // quit signal cuts its sleep short, and then nothing is posted.
    app.runtime().spawn_blocking([&app, sequence] {
        if (!quit::sleep_for(kHideAfter)) return;
        // The hide runs on the main thread and checks the number again, so a prompt already
        // dismissed or replaced by a newer number is left alone.
        mainloop::post([&app, sequence] { (void)hide_if_current(app, sequence); });
    });
}

bool hide_if_current(shell::App& app, uint64_t sequence) {
    if (!app.state<SubmissionFeedbacks>().hide_if_current(sequence)) return false;
    // The pending number is already cleared when hiding fails; the failure is only reported.
    if (!windows_mgr::hide_notice_window(app, windows_mgr::kSubmissionFeedbackLabel))
        report_unavailable(kSubmissionFeedbackUnavailable);
    return true;
}

void register_submission_feedback_commands(commands::Registry& registry) {
    registry.add("submission_feedback_ready", commands::Kind::Sync,
                 commands::notice_ready<SubmissionFeedbacks>(check_caller));
    // ready runs synchronously, while present and dismiss are async steps behind the same caller
    // check.
    registry.add("submission_feedback_present", commands::Kind::Async, commands::notice_step(check_caller, present));
    registry.add("submission_feedback_dismiss", commands::Kind::Async,
                 commands::notice_step(check_caller, [](shell::App& app, uint64_t n) {
                     (void)hide_if_current(app, n);
                 }));
}

}  // namespace quilmark::submission_feedback

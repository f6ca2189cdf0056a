#pragma once
// The two notice windows: the completion toast (bottom-right of the main
// display, announced when an AI task's result is saved) and the submission
// prompt (a short flash in the middle of the display where a submitted
// capture was). Both are small undecorated windows kept on top that never
// take the keyboard focus; the prompt lets every click pass through. They
// are created once and afterwards only hidden, placed and shown. Their pages
// ask for the pending sequence number and call the present/dismiss commands.
#include <optional>
#include <utility>

#include "app_state/notices.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
class Window;
}  // namespace quilmark::shell

namespace quilmark::windows_mgr {

inline constexpr const char* kCompletionToastLabel = "completion-toast";
inline constexpr const char* kSubmissionFeedbackLabel = "submission-feedback";
inline constexpr const char* kCompletionToastEvent = "quilmark://completion-toast";
inline constexpr const char* kSubmissionFeedbackEvent = "quilmark://submission-feedback";
// Written to the error output: a notice's callers cannot receive an error.
inline constexpr const char* kCompletionToastUnavailable = "completion notification unavailable";
inline constexpr const char* kSubmissionFeedbackUnavailable = "submission feedback unavailable";

// Writes the text and a line break to the error output.
void report_unavailable(const char* text);

// A new announcement (main thread): the next toast number becomes pending;
// an existing toast window hears it as kCompletionToastEvent, otherwise the
// window is created hidden and its page asks for the number once loaded.
void show_completion_toast(shell::App& app);

// Puts the toast 16 points in from the bottom-right corner of the main
// display's work area and shows it (main thread). Nothing when the window
// does not exist.
Status place_completion_toast(shell::App& app);

// Posts show_submission_feedback to the main thread.
void queue_submission_feedback(shell::App& app, std::optional<std::pair<double, double>> anchor);

// A new prompt at the anchor (main thread): the next number becomes pending
// and the prompt window (built when missing) hears it as
// kSubmissionFeedbackEvent.
void show_submission_feedback(shell::App& app, std::optional<std::pair<double, double>> anchor);

// The prompt window, created hidden when missing and made transparent to the
// mouse.
Result<shell::Window*> build_submission_feedback_window(shell::App& app);

// Builds the prompt window ahead of its first use (main thread).
void warm_up_submission_feedback(shell::App& app);

// Centres the prompt on the display containing the anchor (else the main
// display) and shows it (main thread).
Status place_submission_feedback(shell::App& app, std::optional<FeedbackAnchor> anchor);

// Hides the window when it exists (main thread).
Status hide_notice_window(shell::App& app, const char* label);

}  // namespace quilmark::windows_mgr

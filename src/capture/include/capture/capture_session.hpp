#pragma once
// The capture session's application side (qm_capture_session): the overlay
// payload built from the application state, the failure report with its
// dialog, and the screen permission (granted on X11).
#include <cstdint>
#include <string>

#include "capture/payload.hpp"
#include "core/result.hpp"

namespace quilmark {
struct AppState;
namespace shell {
class App;
}
}  // namespace quilmark

namespace quilmark::capture {

// X11 has no screen-capture permission: always granted.
Status ensure_screen_permission();

// The payload of the display's overlay: fails with "el monitor {id} no tiene
// captura congelada" or, without a work area, "无法确定截图工具栏的可用屏幕范围，请重试".
Result<OverlayPayload> overlay_payload(AppState& state, uint32_t monitor_id);

// Writes "Quilmark capture failed: <text>" to the error output and shows the
// failure dialog (at most one at a time) in the user's language. Any thread;
// does not wait for the dialog.
void report_capture_failure(shell::App& app, const std::string& error_text);
void report_capture_failure(shell::App& app, const AppError& error);

}  // namespace quilmark::capture

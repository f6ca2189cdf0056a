#pragma once
// The texts the AI requests show for a refused submission, a body read past
// its cap, and an identity that could not be had. They sit with the service
// client so that every caller of the service shares one table.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

inline constexpr size_t kJsonBodyCap = 16384;       // capabilities, error bodies
inline constexpr size_t kImageBodyCap = 20971520;   // results and layer images

// The body of an answer read with a cap: "无法下载 AI 整理结果" when reading
// failed, "AI 整理结果文件过大" when more than the cap arrived.
Result<std::string> read_body_capped(Result<api::Response> response);

// The `code` of a refused submission's body ({"error": {"code": ...}},
// other members skipped); none when the body is not such a record, a member
// of either object is given twice included.
std::optional<std::string> read_submission_error_code(std::string_view body);

// The message for a refused submission: the text chosen by status and the
// body's error code, then "（HTTP <status>）".
std::string submission_error_message(long status, std::string_view body);

// An identity failure as the task shows it: network and rate limits ask to
// retry, the secret store asks to sign in again, other account codes say the
// sign-in check failed; any other error is kept as it is.
AppError authorization_error(const AppError& error);

}  // namespace quilmark::ai_tasks

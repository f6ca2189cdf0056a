#pragma once
// The identity on whose behalf a task's requests go to the service: the
// signed-in account, which must be the task's owner.
#include <functional>
#include <optional>
#include <string>

#include "ai_tasks/task.hpp"
#include "auth/auth.hpp"
#include "core/result.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::ai_tasks {

inline constexpr const char* kLocalTask = "这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看";

using IdentitySource = std::function<Result<auth::Authorization>(const std::optional<std::string>& owner)>;

// A task without an owner fails before asking anyone; an account failure is
// turned into the task's message (api's authorization_error).
Result<auth::Authorization> authorize_task(const AiTask& task, const IdentitySource& source);
Result<auth::Authorization> authorize_task(shell::App& app, const AiTask& task);

}  // namespace quilmark::ai_tasks

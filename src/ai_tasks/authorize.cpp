/*
 * Finds the identity a task's requests carry: an ownerless task fails before any lookup, otherwise
 * the owner's authorization is fetched and a failure is turned into the task's message.
 */
#include "ai_tasks/authorize.hpp"

#include "api/ai_errors.hpp"

namespace quilmark::ai_tasks {

Result<auth::Authorization> authorize_task(const AiTask& task, const IdentitySource& source) {
    if (!task.owner_id) return AppError::msg(kLocalTask);
    auto who = source(task.owner_id);
    if (!who) return authorization_error(who.error());
    return who;
}

Result<auth::Authorization> authorize_task(shell::App& app, const AiTask& task) {
    // Passes the application's sign-in check as the identity source, so both overloads run the
    // same ownerless check and the same error mapping.
    return authorize_task(task, [&app](const std::optional<std::string>& owner) {
        return auth::authorize_request(app, owner);
    });
}

}  // namespace quilmark::ai_tasks

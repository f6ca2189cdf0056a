// Temporary: stands in for the job processing until it is merged; delete
// this file then.
#include "ai_tasks/job.hpp"

namespace quilmark::ai_tasks {

std::optional<std::string> process_job(shell::App&, const std::string&, JobMode) {
    return std::string("AI 整理尚未配置");
}

}  // namespace quilmark::ai_tasks

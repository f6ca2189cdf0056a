/*
 * Binds the job runner to the running application: job_services turns each need of run_job (task
 * lookup, settings, service address, authorization, ai folder, record updates, monitoring and the
 * completion notice) into a callback over the app, and process_job builds those callbacks afresh
 * and runs one job with them.
 */
#include "ai_tasks/job.hpp"

#include "ai_tasks/authorize.hpp"
#include "ai_tasks/job_run.hpp"
#include "ai_tasks/store.hpp"
#include "api/api.hpp"
#include "app_state/state.hpp"
#include "completion_toast/completion_toast.hpp"
#include "monitoring/monitoring.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace quilmark::ai_tasks {

// Every callback holds app by reference, so the returned services must not outlive it.
JobServices job_services(shell::App& app) {
    JobServices s;
    s.find_task = [&app](const std::string& id) { return find_task(app, id); };
    s.settings = [&app] {
        // Settings are copied at each call, so a run sees the save folder and language as they are
        // when it asks.
        const Settings settings = app.state<AppState>().settings.copy();
        return JobSettings{settings.save_directory, settings::language_code(settings.language)};
    };
    s.base_url = [] { return api::service_base_url(); };
    s.authorize = [&app](const AiTask& task) { return authorize_task(app, task); };
    s.ai_dir = [&app] { return ai_dir(app); };
    s.record_remote_job = [&app](const std::string& id, const std::string& job_id) {
        return record_remote_job(app, id, job_id);
    };
    s.clear_recoverable = [&app](const std::string& id) { return clear_recoverable(app, id); };
    s.complete_task = [&app](const std::string& id, const std::string& path) { return complete_task(app, id, path); };
    s.complete_layer_task = [&app](const std::string& id, std::vector<AiLayer> layers) {
        return complete_layer_task(app, id, std::move(layers));
    };
    s.result_saved = [&app](const std::string& job_id, std::optional<uint32_t> attempt) {
        monitoring::record_result_saved(app, job_id, attempt);
    };
    s.announce_completed = [&app] { completion_toast::notify_completed(app); };
    return s;
}

std::optional<std::string> process_job(shell::App& app, const std::string& id, JobMode mode) {
    return run_job(job_services(app), id, mode);
}

}  // namespace quilmark::ai_tasks

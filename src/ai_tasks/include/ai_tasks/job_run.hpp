#pragma once
// The exchange of one job with the service, behind the few operations it
// needs of the application (the task list, the settings, the account), so
// that it runs the same inside the application and against a local fake.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tasks/job_client.hpp"
#include "ai_tasks/task.hpp"
#include "auth/auth.hpp"
#include "core/result.hpp"
#include "encode/decode.hpp"

namespace quilmark::ai_tasks {

struct JobTiming {
    std::chrono::milliseconds poll_interval{2'000};
    std::chrono::milliseconds deadline{720'000};  // from the start of polling
};

// What the run reads of the settings, copied once at its start.
struct JobSettings {
    std::string save_directory;
    std::string language_code;  // for a task without outputLanguage
};

struct JobServices {
    std::function<Result<AiTask>(const std::string& id)> find_task;
    std::function<JobSettings()> settings;
    std::function<Result<std::string>()> base_url;
    std::function<Result<auth::Authorization>(const AiTask& task)> authorize;
    std::function<Result<std::filesystem::path>()> ai_dir;
    std::function<Result<AiTask>(const std::string& id, const std::string& job_id)> record_remote_job;
    std::function<Result<AiTask>(const std::string& id)> clear_recoverable;
    std::function<Result<AiTask>(const std::string& id, const std::string& result_path)> complete_task;
    std::function<Result<AiTask>(const std::string& id, std::vector<AiLayer> layers)> complete_layer_task;
    // The telemetry report of a saved result (sent only with an attempt).
    std::function<void(const std::string& job_id, std::optional<uint32_t> attempt)> result_saved;
    // Tells the user the task has completed (once its result is saved).
    std::function<void()> announce_completed;
    JobClient client;
    JobTiming timing;
};

inline constexpr const char* kPollTimeout = "AI 整理等待超时，请稍后重试";
// The application quit while the job was followed; the remote job goes on
// and the task resumes it later.
inline constexpr const char* kInterrupted = "AI 整理已中断，请稍后继续处理";

// "Quilmark-AI-<timestamp>-<uuid>" and the extension of the format received
// (".png", ".jpg", ".gif", ".webp", ".tif").
std::string result_file_name(encode::ImageFormat format);

// Nothing on success; the message of the failure otherwise.
std::optional<std::string> run_job(const JobServices& services, const std::string& id, JobMode mode);

}  // namespace quilmark::ai_tasks

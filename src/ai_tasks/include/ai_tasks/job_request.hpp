#pragma once
// What a job's first request is (create, regenerate or resume), the form it
// carries, and the images prepared for upload.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ai_tasks/task.hpp"
#include "api/api.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

enum class RequestKind : uint8_t { Create, Regenerate, Resume };

struct RequestPlan {
    RequestKind kind = RequestKind::Create;
    std::string method;  // "POST" with a form, "GET" for a resume
    std::string path;    // appended to the base URL
    bool operator==(const RequestPlan&) const = default;
};

// The path of a create or regenerate request ("/v1/jobs" or
// "/v1/jobs/<remote id>/retry"), or of a resume ("/v1/jobs/<remote id>").
std::string submission_path(const AiTask& task, JobMode mode);
// A collection's create and regenerate go to "/v1/multi-jobs...".
std::string multi_job_path(std::string path);

RequestPlan plan_request(const AiTask& task, JobMode mode);
// Only a create names the style.
bool sends_prompt_profile(const std::string& path);

// The longer side every uploaded image gets.
inline constexpr uint32_t kInputLongSide = 1920;
// The size an image of w x h is scaled to: longer side 1920, each side at
// least 1, rounded half away from zero.
std::pair<uint32_t, uint32_t> input_size(uint32_t width, uint32_t height);

// One original decoded, scaled to input_size with Lanczos3 and encoded as a
// fast PNG. Read only when it is the user's own regular file, not a link:
// kDamagedTask otherwise. Error "无法准备 AI 输入图片".
Result<std::string> prepare_input_image(const std::string& path);

// The form, parts in order: output_ratio, output_language, request_id,
// task_kind (layer tasks), file or files (one per image), prompt_profile
// (creates only). `language_code` stands in for an empty outputLanguage.
std::vector<api::FormPart> job_form(const AiTask& task, const std::string& language_code,
                                    std::vector<std::string> images, bool with_prompt_profile);

}  // namespace quilmark::ai_tasks

#pragma once
// The layers of a completed layer job: each record checked, its image
// downloaded, checked and saved as <position>.png in the task's layer folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_tasks/job_client.hpp"
#include "ai_tasks/task.hpp"
#include "ai_tasks/wire.hpp"
#include "auth/auth.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

inline constexpr uint32_t kMaxLayerZIndex = 16;
inline constexpr uint64_t kLayersTotalCap = 178'257'920;  // 170 MiB for all layers of a job

// Whether a layer's download path is one of this job's: the prefix
// "/v1/jobs/<job id>/layers/", no "..", no backslash, no white space.
bool acceptable_layer_url(const std::string& url, const std::string& job_id);

// One AiLayer per record, in order. Fails at the first bad record or image
// with its message; the files saved so far stay in `folder` (the caller
// removes the folder).
Result<std::vector<AiLayer>> download_layers(const std::vector<ApiLayer>& layers, const std::string& job_id,
                                             const std::string& base_url, const JobClient& client,
                                             const auth::Authorization& who, const std::filesystem::path& folder);

}  // namespace quilmark::ai_tasks

#pragma once
// The records the maker's AI service answers with, read strictly where the
// application relies on a value: required members present and typed, optional
// ones absent or null, unknown members skipped (never built), a member given
// twice in one record refused, counts (u32) only as plain integers
// 0..4294967295, a reply nested far deeper than any record refused. (The
// error body of a refused submission is read with its message, in api.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

struct ApiErrorBody {
    std::string message;
    bool operator==(const ApiErrorBody&) const = default;
};

struct ApiLayer {
    uint32_t z_index = 0;
    std::string name;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<LayerBox> bounding_box;
    std::string result_url;
    bool operator==(const ApiLayer&) const = default;
};

struct ApiJob {
    std::string job_id;
    std::string status;
    std::optional<ApiErrorBody> error;
    std::optional<std::string> result_url;
    std::optional<uint32_t> attempt;
    std::optional<std::vector<ApiLayer>> layers;
    bool operator==(const ApiJob&) const = default;
};

// The service's texts that the task keeps are cut to these many characters
// (Unicode code points) when read: the failure message of a job, and each
// layer's name and description.
inline constexpr size_t kMaxMessageChars = 500;
inline constexpr size_t kMaxLayerNameChars = 100;
inline constexpr size_t kMaxLayerDescriptionChars = 1000;

inline constexpr const char* kUnreadableReply = "AI 服务返回了无法识别的内容";
inline constexpr const char* kUnsafeJobId = "AI 服务返回了无效的任务编号";

// A job id goes into request paths and folder names: only [A-Za-z0-9_-],
// 1 to 128 characters.
bool is_safe_job_id(std::string_view id);

// The body of a 2xx job reply. Errors: kUnsafeJobId when the record is valid
// but its job id is not safe, kUnreadableReply for anything else.
Result<ApiJob> read_api_job(std::string_view body);

// Whether a capabilities document announces layer decomposition (its
// top-level `task_kinds` array holds that text). Error "服务端能力响应无效"
// when the body is not JSON.
Result<bool> announces_layer_decomposition(std::string_view body);

}  // namespace quilmark::ai_tasks

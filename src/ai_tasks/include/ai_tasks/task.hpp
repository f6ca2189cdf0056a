#pragma once
// One AI task as it is kept in the task list file, and how a worker starts
// its job. Field order is the order of the keys in every JSON text written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilmark::ai_tasks {

// Where a layer lies in the image, as the service gave it (stored unchanged).
struct LayerBox {
    std::array<uint32_t, 4> absolute{};
    std::array<uint32_t, 4> normalized{};
    bool operator==(const LayerBox&) const = default;
};

struct AiLayer {
    uint32_t index = 0;
    uint32_t z_index = 0;
    std::string name;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<LayerBox> bounding_box;
    std::string path;
    bool operator==(const AiLayer&) const = default;
};

inline constexpr const char* kProcessing = "processing";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kFailed = "failed";

struct AiTask {
    std::string id;
    std::optional<std::string> owner_id;
    std::string status;
    std::string created_at;
    std::string updated_at;
    std::string original_path;
    std::vector<std::string> original_paths;
    bool multi_image = false;
    std::string output_ratio = "auto";
    std::string prompt_profile;
    std::string output_language;
    std::optional<std::string> result_path;
    std::optional<std::string> error;
    uint32_t attempt = 1;
    std::optional<std::string> remote_job_id;
    bool recoverable = false;
    bool pending_regeneration = false;
    bool layer_decomposition = false;
    std::vector<AiLayer> layers;
    bool operator==(const AiTask&) const = default;
};

// How a worker starts its job.
enum class JobMode : uint8_t { Create = 0, Regenerate = 1, Resume = 2 };

}  // namespace quilmark::ai_tasks

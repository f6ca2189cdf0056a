/*
 * Decides how a task is sent to the AI service and prepares what goes with it. plan_request picks
 * create, regenerate (a retry of the stored remote job) or resume (a plain GET of it) and the
 * path, and switches a multi-image task to the multi-job collection. prepare_input_image turns
 * each original into a PNG with the agreed long side. job_form assembles the multipart fields and
 * adds a prompt profile only on creation paths.
 */
#include "ai_tasks/job_request.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ai_tasks/task_files.hpp"
#include "encode/decode.hpp"
#include "encode/png.hpp"
#include "encode/resize.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace {

constexpr const char* kJobsPath = "/v1/jobs";

// Regeneration is due when the record asks for it, or when the caller asks and there is a remote
// job to retry.
bool regenerates(const AiTask& task, JobMode mode) {
    return task.pending_regeneration || (mode == JobMode::Regenerate && task.remote_job_id);
}

// A PNG file that is already what the service gets (8-bit RGBA, not
// interlaced, longer side 1920) goes as it is: decoding and encoding it again
// would send the same pixels later. Our own originals are such files.
bool png_ready_to_send(const std::string& bytes, uint32_t long_side) {
    // Checked bytes: the signature, the IHDR type at offset 12, then width (16), height (20), bit
    // depth (24), colour type (25, where 6 is RGBA) and interlace (28); 33 bytes cover the whole
    // IHDR chunk.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    };
    const uint32_t width = be32(16), height = be32(20);
    const auto depth = static_cast<unsigned char>(bytes[24]), colour = static_cast<unsigned char>(bytes[25]),
               interlace = static_cast<unsigned char>(bytes[28]);
    return width > 0 && height > 0 && std::max(width, height) == long_side && depth == 8 && colour == 6 &&
           interlace == 0;
}

}  // namespace

std::string submission_path(const AiTask& task, JobMode mode) {
    // Example: remote id "abc" gives "/v1/jobs/abc/retry" to regenerate and "/v1/jobs/abc" to
    // resume; resume without a remote id falls back to the collection.
    if (regenerates(task, mode)) return std::string(kJobsPath) + "/" + task.remote_job_id.value_or("") + "/retry";
    if (mode == JobMode::Resume && task.remote_job_id) return std::string(kJobsPath) + "/" + *task.remote_job_id;
    return kJobsPath;
}

std::string multi_job_path(std::string path) {
    // Only the first occurrence is swapped: "/v1/jobs/abc/retry" becomes
    // "/v1/multi-jobs/abc/retry"; text without it comes back unchanged.
    const auto at = path.find(kJobsPath);
    if (at != std::string::npos) path.replace(at, std::char_traits<char>::length(kJobsPath), "/v1/multi-jobs");
    return path;
}

RequestPlan plan_request(const AiTask& task, JobMode mode) {
    RequestPlan plan;
    plan.path = submission_path(task, mode);
    if (regenerates(task, mode)) {
        plan.kind = RequestKind::Regenerate;
    } else if (mode == JobMode::Resume && task.remote_job_id) {
        plan.kind = RequestKind::Resume;
        plan.method = "GET";
        return plan;  // resume and polling never use the collection path
    } else {
        plan.kind = RequestKind::Create;
    }
    plan.method = "POST";
    if (task.multi_image) plan.path = multi_job_path(std::move(plan.path));
    return plan;
}

// Only the two collection paths create a job, so only they carry a prompt profile; retry and
// resume paths send none.
bool sends_prompt_profile(const std::string& path) { return path == "/v1/jobs" || path == "/v1/multi-jobs"; }

// Scales up or down so the longer side becomes kInputLongSide, each side rounded and kept at least
// 1: with a long side of 1920, 4000x3000 scales by 0.48 to 1920x1440, and 10000x2 gives 1920x1
// because 0.384 rounds to 0. A 0x0 size comes back as given.
std::pair<uint32_t, uint32_t> input_size(uint32_t width, uint32_t height) {
    const uint32_t m = std::max(width, height);
    if (m == kInputLongSide || m == 0) return {width, height};
    const double scale = double(kInputLongSide) / double(m);
    auto side = [&](uint32_t v) { return std::max<uint32_t>(1, uint32_t(std::round(scale * double(v)))); };
    return {side(width), side(height)};
}

Result<std::string> prepare_input_image(const std::string& path) {
    const AppError failed = AppError::msg("无法准备 AI 输入图片");
    auto bytes = storage::read_own_file(path, AppError::msg(kDamagedTask));
    // Errors that carry a message, such as the kDamagedTask one handed to read_own_file, are kept;
    // any other read error becomes the general failure.
    if (!bytes) return bytes.error().kind() == AppError::Kind::Msg ? bytes.take_error() : failed;
    if (png_ready_to_send(*bytes, kInputLongSide)) return std::move(*bytes);
    auto image = encode::decode_image({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    if (!image) return failed;
    const auto [w, h] = input_size(image->width, image->height);
    if (w != image->width || h != image->height) {
        auto scaled = encode::resize::lanczos3(*image, w, h);
        if (!scaled) return failed;
        image = std::move(scaled);
    }
    auto png = encode::png::encode_png(*image, true);
    if (!png) return failed;
    return std::string(png->begin(), png->end());
}

std::vector<api::FormPart> job_form(const AiTask& task, const std::string& language_code,
                                    std::vector<std::string> images, bool with_prompt_profile) {
    std::vector<api::FormPart> form;
    auto text = [&](const char* name, std::string value) { form.push_back({name, std::move(value), {}, {}}); };
    text("output_ratio", task.output_ratio);
    // The task's own output language wins; the settings' language code is used only when the task
    // has none.
    text("output_language", task.output_language.empty() ? language_code : task.output_language);
    // The same task and attempt always give the same request_id, and a new attempt gives a new
    // one.
    text("request_id", task.id + "-" + std::to_string(task.attempt));
    if (task.layer_decomposition) text("task_kind", "layer_decomposition");
    const char* file_part = task.multi_image ? "files" : "file";
    for (auto& png : images) form.push_back({file_part, std::move(png), "ai-input.png", "image/png"});
    if (with_prompt_profile) {
        std::string profile = task.prompt_profile;
        // A layer task always asks for the layer profile, whatever profile the task stores.
        if (task.layer_decomposition) profile = "single_layers_v1";
        else if (profile.empty()) profile = task.multi_image ? "multi_minimal_v1" : "single_minimal_v1";
        text("prompt_profile", std::move(profile));
    }
    return form;
}

}  // namespace quilmark::ai_tasks

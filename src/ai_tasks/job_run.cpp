/*
 * Carries out one AI job for a task, from the first request to the saved result. A Run takes
 * snapshots of the task, the ai folder, the settings, the service address and the authorization.
 * It then submits (create, regenerate or resume), records the remote job id, and polls until the
 * job completes or fails. Last it saves either one result image in the save folder or a folder of
 * layers below the ai folder. Each step reports failure as a message, and std::nullopt means the
 * task was completed; the layer path keeps journal entries for the new and the replaced layer
 * folders until the task list has been updated.
 */
#include "ai_tasks/job_run.hpp"

#include <optional>
#include <span>
#include <system_error>

#include "ai_tasks/job_request.hpp"
#include "ai_tasks/journal.hpp"
#include "ai_tasks/layers.hpp"
#include "ai_tasks/store.hpp"
#include "ai_tasks/task_files.hpp"
#include "ai_tasks/wire.hpp"
#include "api/ai_errors.hpp"
#include "core/quit.hpp"
#include "naming/naming.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = std::optional<std::string>;

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// PNG and any unknown format both get ".png".
const char* extension_of(encode::ImageFormat format) {
    switch (format) {
        case encode::ImageFormat::Jpeg: return ".jpg";
        case encode::ImageFormat::Gif: return ".gif";
        case encode::ImageFormat::Webp: return ".webp";
        case encode::ImageFormat::Tiff: return ".tif";
        case encode::ImageFormat::Png:
        case encode::ImageFormat::Unknown: break;
    }
    return ".png";
}

// One run: the snapshots and what the service said so far.
class Run {
public:
    Run(const JobServices& s, std::string id, JobMode mode) : s_(s), id_(std::move(id)), mode_(mode) {}

    Outcome go() {
        auto task = s_.find_task(id_);
        if (!task) return task.error().display();
        task_ = std::move(*task);
        // A damaged record's files are neither sent nor replaced.
        auto ai = s_.ai_dir();
        if (!ai) return ai.error().display();
        if (auto own = check_task_files(*ai, task_); !own) return own.error().display();
        ai_ = std::move(*ai);
        settings_ = s_.settings();
        auto base = s_.base_url();
        if (!base) return base.error().display();
        base_ = std::move(*base);
        if (auto e = identify()) return e;

        const RequestPlan plan = plan_request(task_, mode_);
        // A stored remote id goes into the path: the same rule as a received one.
        if (plan.kind != RequestKind::Create && !is_safe_job_id(task_.remote_job_id.value_or(""))) return kUnsafeJobId;
        // Resuming follows a job already submitted, so capabilities are checked only before a new
        // or retried submission.
        if (task_.layer_decomposition && plan.kind != RequestKind::Resume) {
            if (auto e = check_capabilities()) return e;
        }
        auto job = submit(plan);
        if (!job) return job.error().display();
        // The remote id is stored before polling, so a run that ends while polling leaves a record
        // that a Resume run can follow by GET.
        auto recorded = s_.record_remote_job(id_, job->job_id);
        if (!recorded) return recorded.error().display();
        job_id_ = job->job_id;

        auto done = poll(std::move(*job));
        if (!done) return done.error().display();
        Outcome saved = task_.layer_decomposition ? save_layers(*done) : save_result(*done);
        if (saved) {
            // The list still names the folder that was to be replaced.
            if (layers_noted_) layers_noted_->listed(old_layers_);
            return saved;
        }
        s_.result_saved(job_id_, done->attempt);
        if (task_.layer_decomposition) {
            // Once the list names the new layers, the new folder's entry is done; the old folder's
            // entry is dropped by the journal only if remove_layer_files has left it gone.
            layers_noted_->listed(new_layers_);
            remove_layer_files(ai_, task_.layers);
        }
        // Resetting runs the journal's destructor, which removes the settled entries, before the
        // completion notice.
        layers_noted_.reset();
        if (s_.announce_completed) s_.announce_completed();
        return std::nullopt;
    }

private:
    Outcome identify() {
        // Called again before each poll request and each saving step, so every request carries
        // what authorize returns at that time, and a refusal ends the run.
        auto who = s_.authorize(task_);
        if (!who) return who.error().display();
        who_ = std::move(*who);
        return std::nullopt;
    }

    Outcome check_capabilities() {
        // Failing here leaves nothing submitted: a network failure asks for a retry, while a
        // non-2xx status or a document without layer decomposition reports the feature as
        // unsupported.
        auto r = api::send(job_request(s_.client, "GET", base_ + "/v1/capabilities", kJsonBodyCap));
        if (!r) return "无法确认服务端是否支持图层拆分，请稍后重试";
        if (!is_success(r->status)) return "当前服务端尚不支持图层拆分，未提交任务或扣费";
        auto body = read_body_capped(std::move(r));
        if (!body) return body.error().display();
        auto announced = announces_layer_decomposition(*body);
        if (!announced) return announced.error().display();
        if (!*announced) return "当前服务端尚不支持图层拆分，未提交任务或扣费";
        return std::nullopt;
    }

    Result<ApiJob> submit(const RequestPlan& plan) {
        api::Request request = job_reply_request(s_.client, plan.method, base_ + plan.path);
        // Only create and regenerate send the original images; each is checked for links below the
        // ai folder before it is read.
        if (plan.kind != RequestKind::Resume) {
            std::vector<std::string> images;
            for (const std::string& path : original_paths(task_)) {
                QM_TRY(check_no_links_below(ai_, path));
                auto png = prepare_input_image(path);
                if (!png) return png.take_error();
                images.push_back(std::move(*png));
            }
            request.form = job_form(task_, settings_.language_code, std::move(images), sends_prompt_profile(plan.path));
        }
        auto r = api::send(with_identity(std::move(request), who_));
        if (!r) return AppError::msg("无法连接 AI 服务");
        if (!is_success(r->status)) {
            // The error body is passed on only when it was read whole and within kJsonBodyCap;
            // otherwise an empty body goes with the status.
            const bool readable = !r->too_large && r->body.size() <= kJsonBodyCap;
            return AppError::msg(submission_error_message(r->status, readable ? r->body : std::string()));
        }
        if (r->too_large) return AppError::msg(kUnreadableReply);
        return read_api_job(r->body);
    }

    // Follows the job until it is completed; every other ending is an error.
    Result<ApiJob> poll(ApiJob job) {
        // The deadline is taken once, so failed sends, retries and interval sleeps all count
        // against s_.timing.deadline.
        const auto deadline = Clock::now() + s_.timing.deadline;
        for (;;) {
            // What the service just said counts, even when it came at the
            // last moment.
            if (job.status == kCompleted) return job;
            if (job.status == kFailed) {
                // The record's recoverable state is cleared first; if that fails, its error is
                // returned instead of the job's message.
                auto cleared = s_.clear_recoverable(id_);
                if (!cleared) return cleared.take_error();
                return AppError::msg(job.error ? job.error->message : "AI 整理失败");
            }
            if (Clock::now() >= deadline) return AppError::msg(kPollTimeout);
            if (!quit::sleep_for(s_.timing.poll_interval)) return AppError::msg(kInterrupted);
            if (auto e = identify()) return AppError::msg(*e);
            auto r = api::send(with_identity(job_reply_request(s_.client, "GET", base_ + "/v1/jobs/" + job_id_), who_));
            if (!r) continue;
            if (is_success(r->status)) {
                if (r->too_large) continue;  // cannot be read: not finished yet
                auto next = read_api_job(r->body);
                if (next) job = std::move(*next);
                else if (next.error().display() == kUnsafeJobId) return next.take_error();
                continue;
            }
            // A 4xx other than 429 ends polling; 429, 5xx and any other status keep polling until
            // the deadline.
            if (r->status >= 400 && r->status <= 499 && r->status != 429) {
                return AppError::msg("查询任务状态失败，请恢复连接后继续处理");
            }
        }
    }

    Outcome save_result(const ApiJob& job) {
        if (!job.result_url) return "任务完成但没有图片";
        const std::string& url = *job.result_url;
        // The result must be a path on the service's own host because it is appended to base_; a
        // leading "//" would name a host of its own.
        if (url.empty() || url[0] != '/' || url.compare(0, 2, "//") == 0) return "AI 服务返回了不安全的结果地址";
        auto r = api::send(with_identity(job_request(s_.client, "GET", base_ + url, kImageBodyCap), who_));
        if (!r || (r->status >= 400 && r->status <= 599)) return "无法下载 AI 整理结果";
        auto body = read_body_capped(std::move(r));
        if (!body) return body.error().display();
        // The header's size first: a picture too large to hold is refused
        // before any pixel memory is taken.
        auto size = encode::read_image_size(bytes_of(*body));
        if (!size) return "AI 服务返回的不是有效图片";
        if (!encode::fits_decoded_cap(*size)) return "AI 整理结果图片尺寸过大";
        // The full decode only proves the bytes are an image; the file saved is the downloaded
        // bytes, unchanged.
        if (!encode::decode_image(bytes_of(*body))) return "AI 服务返回的不是有效图片";

        const fs::path folder(settings_.save_directory);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) return "无法创建截图保存目录";
        // The name has the shape check_task_files accepts for a result in the save folder.
        const fs::path file = folder / result_file_name(encode::sniff_format(bytes_of(*body)));
        // The result is the user's, in the user's folder: no private file.
        if (!storage::write_atomic(file, *body, storage::FileAccess::Shared)) return "无法保存 AI 整理结果";
        // Authorization is checked again after the file is written, so a refusal here leaves the
        // image saved but the task not completed.
        if (auto e = identify()) return e;
        auto done = s_.complete_task(id_, file.string());
        if (!done) return done.error().display();
        return std::nullopt;
    }

    Outcome save_layers(const ApiJob& job) {
        // One to 17 layers, a count matching the file names 0..16 that check_task_files allows.
        if (!job.layers || job.layers->empty() || job.layers->size() > 17) return "拆分任务未返回有效图层";
        if (auto e = identify()) return e;
        // The name <id>-<attempt>-<uuid> is the shape the journal and check_task_files accept; the
        // fresh uuid keeps it apart from the folder it replaces.
        const fs::path folder = ai_ / "layers" /
                                (task_.id + "-" + std::to_string(task_.attempt) + "-" + paths::new_uuid());
        // The new folder and the one it replaces are noted until the list
        // names the new one and the old one is gone: a process ended in
        // between leaves whichever the list does not name to the next
        // start's sweep.
        new_layers_ = journal_entry(ai_, folder);
        std::vector<std::string> entries{new_layers_};
        if (!task_.layers.empty()) {
            // The replaced folder is found as the parent of the first stored layer's file.
            old_layers_ = journal_entry(ai_, fs::path(task_.layers[0].path).parent_path());
            entries.push_back(old_layers_);
        }
        layers_noted_.emplace(ai_, std::move(entries));
        // A journal that could not be written stops the run before any layer folder exists.
        if (!layers_noted_->noted() || !paths::make_private_dirs(folder)) return "无法创建图层目录";
        // Every failure after the folder is made removes it, so the journal then finds its entry
        // gone and drops it.
        auto drop = [&](std::string message) -> Outcome {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            return message;
        };
        auto layers = download_layers(*job.layers, job.job_id, base_, s_.client, who_, folder);
        if (!layers) return drop(layers.error().display());
        if (auto e = identify()) return drop(*e);
        auto done = s_.complete_layer_task(id_, std::move(*layers));
        if (!done) return drop(done.error().display());
        return std::nullopt;
    }

    const JobServices& s_;
    const std::string id_;
    const JobMode mode_;
    AiTask task_;
    fs::path ai_;
    JobSettings settings_;
    std::string base_;
    auth::Authorization who_;
    std::string job_id_;
    // Set only by save_layers; its destructor, at reset or when the Run ends, removes the journal
    // entries that are listed or gone.
    std::optional<Journalled> layers_noted_;
    // The journal's entries of the layer folder being made and of the one it
    // replaces.
    std::string new_layers_, old_layers_;
};

}  // namespace

// Example: a JPEG result is named Quilmark-AI-<timestamp>-<uuid>.jpg; the fresh uuid keeps two
// results of the same timestamp apart.
std::string result_file_name(encode::ImageFormat format) {
    return "Quilmark-AI-" + naming::timestamp() + "-" + paths::new_uuid() + extension_of(format);
}

Outcome run_job(const JobServices& services, const std::string& id, JobMode mode) {
    return Run(services, id, mode).go();
}

}  // namespace quilmark::ai_tasks

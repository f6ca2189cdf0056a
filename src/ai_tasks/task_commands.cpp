#include "ai_tasks/task_commands.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/store.hpp"
#include "ai_tasks/task_files.hpp"
#include "app_state/state.hpp"
#include "auth_oauth/google.hpp"
#include "clipboard/clipboard.hpp"
#include "commands/platform_commands.hpp"
#include "encode/decode.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;
using commands::Call;
using commands::Kind;
using commands::Reply;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string file_uri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The task of the call's `id`, when its record names only its own files.
Result<AiTask> own_task(const Call& c, const std::string& id) {
    auto task = find_task(*c.app, id);
    if (!task) return task.take_error();
    auto ai = ai_dir(*c.app);
    if (!ai) return ai.take_error();
    QM_TRY(check_task_files(*ai, *task));
    return task;
}

// The file a result command serves for the call's `id` and `layer`, at the
// path its record holds: a layer or an original reached through no link
// below the ai folder, or a result wherever the save folder was when it was
// saved. The file itself is judged as it is opened for the read or the copy.
struct PickedFile {
    std::string path;
    // A normal task's result, in the user's save folder: many such folders
    // (a network share, a FAT or NTFS drive) show every file with one owner
    // that is not the user. The application's own files must be the user's.
    bool in_save_folder = false;
};

Result<PickedFile> picked_file(const Call& c) {
    auto id = c.arg<std::string>("id");
    if (!id) return id.take_error();
    auto layer = c.opt_arg<int32_t>("layer");
    if (!layer) return layer.take_error();
    auto task = own_task(c, *id);
    if (!task) return task.take_error();
    auto file = result_file_for(*task, *layer);
    if (!file) return file.take_error();
    if (layer->has_value() || task->layer_decomposition) {
        auto ai = ai_dir(*c.app);
        if (!ai) return ai.take_error();
        QM_TRY(check_no_links_below(*ai, *file));
        return PickedFile{std::move(*file), false};
    }
    return PickedFile{std::move(*file), true};
}

// The picked file's bytes, when it is a regular file and not a link to one
// (the user's own, unless it is a result in the save folder).
Result<std::string> read_picked(const Call& c) {
    auto file = picked_file(c);
    if (!file) return file.take_error();
    const AppError refused = AppError::msg(kDamagedTask);
    return file->in_save_folder ? storage::read_regular_file(file->path, refused)
                                : storage::read_own_file(file->path, refused);
}

Result<Reply> save_result_as(const Call& c) {
    auto file = picked_file(c);
    if (!file) return file.take_error();
    const SaveProposal proposal = save_proposal(file->path);
    const std::string start = c.app->state<AppState>().settings.copy().save_directory;
    auto chosen = commands::save_file_dialog(start, proposal.name, proposal.filter_name, proposal.extension);
    if (!chosen) return Reply::null();
    if (chosen->empty() || !chosen->is_absolute()) return AppError::msg("保存路径无效");
    const AppError refused = AppError::msg(kDamagedTask);
    QM_TRY(file->in_save_folder ? storage::copy_regular_file_atomic(file->path, *chosen, refused)
                                : storage::copy_own_file_atomic(file->path, *chosen, refused));
    return Reply::json(nlohmann::json(chosen->string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

SaveProposal save_proposal(const std::string& file) {
    SaveProposal p;
    const fs::path path(file);
    p.name = path.filename().string();
    const std::string ext = lower(path.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") {
        p.filter_name = "JPEG";
        p.extension = ext.substr(1);
    } else {
        p.filter_name = "PNG";
        p.extension = "png";
    }
    return p;
}

Status open_original(const AiTask& task, const UriOpener& open) {
    const fs::path target = task.multi_image ? fs::path(task.original_path).parent_path() : fs::path(task.original_path);
    std::error_code ec;
    if (task.original_path.empty() || !fs::exists(target, ec)) return AppError::msg("原图已经不存在");
    const std::string uri = file_uri(fs::absolute(target, ec));
    if (uri.empty() || !open(uri)) return AppError::msg("Unable to open original image");
    return {};
}

namespace {
bool is_queued(const AiTask& t) { return t.status == kProcessing && waiting_for_worker(t.id); }
}  // namespace

void register_ai_task_commands(commands::Registry& r) {
    r.add("list_ai_tasks", Kind::Async, [](const Call& c) -> Result<Reply> {
        std::lock_guard lock(c.app->state<AppState>().ai_tasks_lock);
        auto tasks = load_tasks(*c.app);
        if (!tasks) return tasks.take_error();
        std::string body = write_tasks_json(*tasks);
        // A processing task whose job has not started is marked "queued": the
        // page lets the user delete it.
        if (std::none_of(tasks->begin(), tasks->end(), [](const AiTask& t) { return is_queued(t); }))
            return Reply::json(std::move(body));
        auto list = nlohmann::ordered_json::parse(body);
        for (size_t i = 0; i < tasks->size(); ++i)
            if (is_queued((*tasks)[i])) list[i]["queued"] = true;
        return Reply::json(list.dump());
    });
    // The owner's sign-in check may refresh the session over the network.
    r.add("retry_ai_task", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        auto task = retry_task(*c.app, *id);
        if (!task) return task.take_error();
        return Reply::json(task_response(*task));
    });
    r.add("delete_ai_task", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        QM_TRY(delete_task(*c.app, *id));
        return Reply::null();
    });
    r.add("open_ai_original", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<std::string>("id");
        if (!id) return id.take_error();
        auto task = own_task(c, *id);
        if (!task) return task.take_error();
        auto ai = ai_dir(*c.app);
        if (!ai) return ai.take_error();
        QM_TRY(check_no_links_below(*ai, task->original_path));
        QM_TRY(open_original(*task, auth_oauth::open_browser));
        return Reply::null();
    });
    // The dialog waits for the user.
    r.add("save_ai_result_as", Kind::Blocking, save_result_as);
    r.add("ai_result_bytes", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto bytes = read_picked(c);
        if (!bytes) return bytes.take_error();
        return Reply::bytes(std::move(*bytes));
    });
    r.add("copy_ai_result", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto bytes = read_picked(c);
        if (!bytes) return bytes.take_error();
        auto image = encode::decode_image({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
        if (!image) return image.take_error();
        QM_TRY(clipboard::copy_image(*image));
        return Reply::null();
    });
}

}  // namespace quilmark::ai_tasks

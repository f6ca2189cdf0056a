/*
 * Checks that the file paths stored in an AI task have the exact shapes the store gives them below
 * the AI folder, and moves such paths onto another AI folder. check_task_files splits each path
 * with parts_below and tests it against the originals, layers or save-folder result shape,
 * returning the kDamagedTask error on the first mismatch. rebase_task_files uses place_below_ai to
 * keep the last three parts of a path under an "ai" folder and join them onto the new folder.
 * check_no_links_below walks a file's path below a folder and refuses any symbolic link on the
 * way.
 */
#include "ai_tasks/task_files.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

namespace {

// Originals are numbered from 1 to kMaxOriginal and layers from 0 to kMaxLayer, as the
// is_numbered_png calls below use them.
constexpr unsigned kMaxOriginal = 10;
constexpr unsigned kMaxLayer = 16;

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number without leading zeros, from `low` to `high`.
bool is_number_in(std::string_view s, unsigned low, unsigned high) {
    // At most five digits keeps std::stoul from throwing and the result inside unsigned; a leading
    // zero is refused, so "01" fails while "0" passes when low is 0.
    if (!is_digits(s) || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
    const unsigned n = unsigned(std::stoul(std::string(s)));
    return n >= low && n <= high;
}

// "<n>.png" with n from `low` to `high`.
bool is_numbered_png(std::string_view name, unsigned low, unsigned high) {
    return name.ends_with(".png") && is_number_in(name.substr(0, name.size() - 4), low, high);
}

// The plain parts of `text` below `folder`: none empty, "." or "..".
std::optional<std::vector<std::string_view>> parts_below(std::string_view text, std::string_view folder) {
    // Example: folder "/data/ai" with "/data/ai/originals/x/1.png" gives ["originals", "x",
    // "1.png"]; "/data/aix/..." fails because no '/' follows the prefix, and a folder ending in
    // '/' needs no extra slash.
    if (folder.empty() || !text.starts_with(folder)) return std::nullopt;
    text.remove_prefix(folder.size());
    if (!folder.ends_with('/')) {
        if (!text.starts_with('/')) return std::nullopt;
        text.remove_prefix(1);
    }
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        // A doubled or trailing slash, or a text equal to the folder, leaves an empty part, so any
        // of them rejects the whole path.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        if (slash == std::string_view::npos) return parts;
        text.remove_prefix(slash + 1);
    }
}

bool is_original(std::string_view path, const std::string& ai, const std::string& id) {
    // Only "<ai>/originals/<id>/<n>.png" passes, with n from 1 to kMaxOriginal and the folder
    // equal to the task's own id.
    auto parts = parts_below(path, ai);
    return parts && parts->size() == 3 && (*parts)[0] == "originals" && (*parts)[1] == id &&
           is_numbered_png((*parts)[2], 1, kMaxOriginal);
}

bool is_layer(std::string_view path, const std::string& ai, const std::string& id) {
    auto parts = parts_below(path, ai);
    if (!parts || parts->size() != 3 || (*parts)[0] != "layers" || !is_numbered_png((*parts)[2], 0, kMaxLayer))
        return false;
    // <id>-<attempt>-<uuid>
    std::string_view folder = (*parts)[1];
    // The layer folder must read "<id>-<attempt>-<uuid>": the attempt is one or more digits, and
    // the rest after its dash must pass is_task_id.
    if (!folder.starts_with(id + "-")) return false;
    folder.remove_prefix(id.size() + 1);
    const size_t dash = folder.find('-');
    return dash != std::string_view::npos && is_digits(folder.substr(0, dash)) &&
           is_task_id(folder.substr(dash + 1));
}

// A result file of the save folder: "Quilmark-AI-<date>-<time>-<uuid><ext>".
bool is_result_file(std::string_view path) {
    // With "/" as the folder, any absolute path splits into parts, and only its last part, the
    // file name, is checked; a relative path fails.
    auto parts = parts_below(path, "/");
    if (!parts) return false;
    std::string_view name = parts->back();
    constexpr std::string_view kPrefix = "Quilmark-AI-";
    if (!name.starts_with(kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot);
    if (ext != ".png" && ext != ".jpg" && ext != ".gif" && ext != ".webp" && ext != ".tif") return false;
    name = name.substr(0, dot);
    // 8 digits, "-", 6 digits, "-", then the UUID.
    return name.size() == 16 + 36 && is_digits(name.substr(0, 8)) && name[8] == '-' &&
           is_digits(name.substr(9, 6)) && name[15] == '-' && is_task_id(name.substr(16));
}

}  // namespace

bool is_task_id(std::string_view id) {
    // Only lower-case hex in the 8-4-4-4-12 form passes: dashes at 8, 13, 18 and 23, so an
    // upper-case id fails.
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Status check_task_files(const fs::path& ai_folder, const AiTask& task) {
    const auto damaged = [] { return AppError::msg(kDamagedTask); };
    // The folder must be absolute because its text is matched as a prefix of each stored path.
    if (!is_task_id(task.id) || !ai_folder.is_absolute()) return damaged();
    const std::string ai = ai_folder.string();
    if (!is_original(task.original_path, ai, task.id)) return damaged();
    for (const std::string& p : task.original_paths)
        if (!is_original(p, ai, task.id)) return damaged();
    for (const AiLayer& l : task.layers)
        if (!is_layer(l.path, ai, task.id)) return damaged();
    if (task.result_path) {
        // A layer-decomposition result lies in the layers folder like a layer; any other result is
        // a named file somewhere in the save folder.
        const bool ok = task.layer_decomposition ? is_layer(*task.result_path, ai, task.id)
                                                 : is_result_file(*task.result_path);
        if (!ok) return damaged();
    }
    return {};
}

std::optional<std::string> place_below_ai(std::string_view path) {
    auto parts = parts_below(path, "/");
    // Four parts are needed: "ai", the kind folder, the task folder and the file.
    if (!parts || parts->size() < 4) return std::nullopt;
    const size_t n = parts->size();
    // Only the name of the folder above the kind is checked, so "/old/home/ai/layers/x/2.png"
    // gives "layers/x/2.png" whatever stands above "ai".
    if ((*parts)[n - 4] != "ai" || ((*parts)[n - 3] != "originals" && (*parts)[n - 3] != "layers")) return std::nullopt;
    return std::string((*parts)[n - 3]) + "/" + std::string((*parts)[n - 2]) + "/" + std::string((*parts)[n - 1]);
}

void rebase_task_files(const fs::path& ai, AiTask& task) {
    const auto rebase = [&](std::string& path) {
        // A path without that shape is left as it is.
        if (auto place = place_below_ai(path)) path = (ai / *place).string();
    };
    rebase(task.original_path);
    for (std::string& p : task.original_paths) rebase(p);
    for (AiLayer& l : task.layers) rebase(l.path);
    // Only a layer-decomposition result lies below the AI folder; other results name a save-folder
    // file and keep their path.
    if (task.layer_decomposition && task.result_path) rebase(*task.result_path);
}

Status check_no_links_below(const fs::path& folder, const fs::path& file) {
    // The relative path is worked out from the text alone, without following links; "." means the
    // file is the folder itself.
    const fs::path rel = file.lexically_relative(folder);
    if (rel.empty() || rel == ".") return AppError::msg(kDamagedTask);
    for (const fs::path& part : rel)
        if (part == "..") return AppError::msg(kDamagedTask);
    fs::path at = folder;
    for (const fs::path& part : rel) {
        at /= part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(at, ec);
        if (fs::is_symlink(status)) return AppError::msg(kDamagedTask);
        // A part that does not exist, or whose status cannot be read, ends the walk, since nothing
        // below it can be checked.
        if (!fs::exists(status)) break;  // the read that follows tells
    }
    return {};
}

}  // namespace quilmark::ai_tasks

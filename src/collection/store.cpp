#include "collection/store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app_state/state.hpp"
#include "encode/decode.hpp"
#include "encode/png.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::collection {

namespace fs = std::filesystem;

Status check_image_limit(size_t count) {
    if (count >= kMaxImages) return AppError::msg(kTooMany);
    return {};
}

Status add_image(CollectionState& state, const fs::path& folder, const RgbaImage& image) {
    QM_TRY(check_image_limit(state.paths.size()));
    QM_TRY(paths::make_private_dirs(folder.parent_path()));
    // Its own real folder: never one reached through a link.
    QM_TRY(paths::ensure_private_dir(folder));
    const fs::path file = folder / (paths::new_uuid() + ".png");
    // Fast: the file lives until task creation copies it.
    auto png = encode::png::encode_png(image, true);
    if (!png) return png.take_error();
    QM_TRY(storage::write_new_private_file(file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    std::error_code ec;
    state.paths.push_back(file.string());
    auto listed = save_list(folder, state.paths);
    if (!listed) {
        state.paths.pop_back();
        fs::remove(file, ec);
        return listed;
    }
    return {};
}

Status save_list(const fs::path& folder, const std::vector<std::string>& paths) {
    const fs::path list = folder / kListName;
    if (paths.empty()) {
        std::error_code ec;
        fs::remove(list, ec);
        return {};
    }
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& p : paths) names.push_back(fs::path(p).filename().string());
    return storage::write_atomic(list, names.dump());
}

void discard(const fs::path& folder, const std::vector<std::string>& paths) {
    std::error_code ec;
    for (const std::string& p : paths) fs::remove(p, ec);
    fs::remove(folder / kListName, ec);
}

namespace {

// A name as it can stand in the folder: no control character (a NUL would
// cut it short), no separator, not "." or "..".
bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name == kListName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/') return false;
    return true;
}

std::vector<std::string> listed_names(const fs::path& list) {
    std::ifstream in(list, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json names = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!names.is_array()) return out;
    for (const nlohmann::json& n : names) {
        if (!n.is_string()) continue;
        const std::string name = n.get<std::string>();
        // Only plain file names of this folder, each once.
        if (!plain_name(name)) continue;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The images are not synced as they are written (the list is): after a power
// loss one may be empty or cut short. Only a file that decodes whole counts.
bool decodes(const fs::path& p) {
    std::error_code ec;
    if (fs::file_size(p, ec) == 0 || ec) return false;
    return bool(encode::read_image_file(p));
}

}  // namespace

std::vector<std::string> restore(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    // A link in the folder's place is never followed: the link alone goes.
    if (fs::is_symlink(status)) fs::remove(folder, ec);
    if (!fs::is_directory(status)) return {};

    std::vector<std::string> kept;
    std::set<std::string> keep_names;
    for (const std::string& name : listed_names(folder / kListName)) {
        if (kept.size() == kMaxImages) break;
        const fs::path file = folder / name;
        if (!is_regular(file) || !decodes(file)) continue;
        kept.push_back(file.string());
        keep_names.insert(name);
    }
    // Only files go: a folder or a link in it is left as it is.
    std::vector<fs::path> strays;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool listed = !kept.empty() && (name == kListName || keep_names.contains(name));
        if (!listed && is_regular(it->path())) strays.push_back(it->path());
    }
    for (const fs::path& p : strays) fs::remove(p, ec);
    if (kept.empty()) {
        fs::remove(folder, ec);  // only when nothing else is left in it
        return kept;
    }
    (void)save_list(folder, kept);
    return kept;
}

}  // namespace quilmark::collection

#include "collection/store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app_state/state.hpp"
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
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::io(ec);
    const fs::path file = folder / (paths::new_uuid() + ".png");
    // Fast: the file lives until task creation copies it.
    auto written = encode::png::write_png_file(file, image, image.width, image.height, true);
    if (!written) {
        fs::remove(file, ec);
        return written;
    }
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
        if (name.empty() || fs::path(name).filename() != fs::path(name) || name == kListName) continue;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

}  // namespace

std::vector<std::string> restore(const fs::path& folder) {
    std::vector<std::string> kept;
    std::set<std::string> keep_names;
    for (const std::string& name : listed_names(folder / kListName)) {
        if (kept.size() == kMaxImages) break;
        std::error_code ec;
        const fs::path file = folder / name;
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        kept.push_back(file.string());
        keep_names.insert(name);
    }
    std::error_code ec;
    if (kept.empty()) {
        fs::remove_all(folder, ec);
        return kept;
    }
    std::vector<fs::path> strays;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != kListName && !keep_names.contains(name)) strays.push_back(it->path());
    }
    for (const fs::path& p : strays) fs::remove_all(p, ec);
    (void)save_list(folder, kept);
    return kept;
}

}  // namespace quilmark::collection

#pragma once
// The collected images on disk: one PNG file per image, named by a random
// UUID, in the collection folder of the working folder, and an ordered list
// of them (collection.json) kept beside them so that a collection outlives a
// quit or a crash and is offered again at the next start. Pure.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark {
struct CollectionState;
}

namespace quilmark::collection {

inline constexpr size_t kMaxImages = 10;
inline constexpr const char* kTooMany = "最多支持10张图片整理";
inline constexpr const char* kListName = "collection.json";

// Below kMaxImages passes; otherwise kTooMany.
Status check_image_limit(size_t count);

// Writes the image as "<uuid>.png" into `folder` (created with its parents)
// and appends its path to the state, then lists the paths in the folder's
// list. A failed write leaves no file and no path behind.
Status add_image(CollectionState& state, const std::filesystem::path& folder, const RgbaImage& image);

// Writes the list of `paths` (their file names, in order) atomically; an
// empty list removes the list file.
Status save_list(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// Deletes the files and the list (errors ignored).
void discard(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// At start: the listed files that still exist and decode as images (at most
// kMaxImages, in list order), every other entry of the folder deleted and the
// list rewritten to match. Without a readable list nothing is kept and the folder goes.
std::vector<std::string> restore(const std::filesystem::path& folder);

}  // namespace quilmark::collection

#pragma once
// What a result action does with the finished long image: copy it, save it
// as PNG, open it in a new editor session, submit it as a new AI task, or add
// it to the multi-image collection. Pure: the services that do the
// work come from the caller (the desktop's in actions.cpp, fakes in tests).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::scroll_session {

struct LongImageServices {
    std::function<Status(const RgbaImage&)> copy_image;
    // The file chosen in the save dialog for "png", or none when it was closed.
    std::function<std::optional<std::filesystem::path>()> pick_save_path;
    std::function<Status(const std::filesystem::path&, const RgbaImage&)> write_png;
    // Stores the image as an editor session with `rect` as its region; its id.
    std::function<Result<std::string>(const RgbaImage&, const Rect&)> create_session;
    std::function<Status(const std::string& session_id)> open_editor;
    // A new single-image AI task for the image, without layer splitting.
    std::function<Status(const RgbaImage&)> submit_ai;
    // The image added to the multi-image collection.
    std::function<Status(const RgbaImage&)> add_to_collection;
    // The prompt that tells the user the image has gone to the AI service.
    std::function<void()> show_submitted;
};

// The rect a result action hands on: the region's origin with the image's size.
Rect long_image_rect(const Rect& region, const RgbaImage& image);

// Where a submission of the long image is acknowledged: the region's centre
// in points, its halves rounded down.
std::pair<double, double> region_anchor(const Rect& region);

// Runs "copy", "save", "edit", "ai" or "multi" on the image: true when the scrolling capture
// is over, false when it goes on (the save dialog closed without a file).
// Errors of the services are the answer; any other action text is refused.
Result<bool> run_long_image_action(const LongImageServices& services, const RgbaImage& image, const Rect& rect,
                                   const std::string& action);

}  // namespace quilmark::scroll_session

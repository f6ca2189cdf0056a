#pragma once
// The collection's state changes, each under the state's lock, answering a
// copy of the state taken under that lock for the caller to send once the
// lock is released. The work they need from the desktop (cutting the
// region, creating the task) comes from the caller. Pure.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app_state/state.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::collection {

inline constexpr const char* kBusy = "正在处理，请稍候";
inline constexpr const char* kNothingToCollect = "没有待收集的截图";
inline constexpr const char* kNotStarted = "尚未开始收集";
inline constexpr const char* kNoImages = "请先收集截图";
inline constexpr const char* kCannotResume = "当前不能继续收集截图";

// The state with its lock and the folder of its files.
struct Slot {
    std::mutex& lock;
    CollectionState& value;
    std::filesystem::path folder;
};

CollectionState snapshot(Slot& slot);

// A collection is under way and its capture open.
CollectionState begin(Slot& slot);

// The page of the collection window has loaded.
CollectionState mark_ready(Slot& slot);

// The region confirmed in the overlay, as the image to add: cut (and
// annotated) while the lock is held; kBusy when another collection step holds
// it. On success `capturing` is cleared.
struct NextSteps {
    std::function<Result<RgbaImage>()> cut;
    std::function<void()> remember_region;
};
Result<CollectionState> next(Slot& slot, const NextSteps& steps);

// Adds an image as the long image's "multi" action does: kBusy when the lock
// is held; marks the collection active.
Result<CollectionState> add_long_image(Slot& slot, const RgbaImage& image);

// Hands the paths to `create` (task creation, which copies them and may end
// the capture, taking this lock itself) without holding the lock across it;
// meanwhile further next/done steps answer kBusy. On success the files go and
// the collection ends; on failure it stays as it was. A reset meanwhile
// empties the state at once and leaves the deleting of the files to the end
// of the hand-over.
struct HandOver {
    Result<std::string> answer;
    CollectionState state;
};
HandOver hand_over(Slot& slot, const std::function<Result<std::string>(const std::vector<std::string>&)>& create);

// Empties the collection, deleting its files (not those being handed over),
// and clears `active` and `capturing`. The page stays loaded, so
// `page_ready` is kept.
CollectionState reset(Slot& slot);

// Another capture may start: an active collection between captures below
// the limit.
Status check_resume(Slot& slot);

}  // namespace quilmark::collection

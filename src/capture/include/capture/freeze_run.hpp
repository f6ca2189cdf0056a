#pragma once
// The freeze thread's passes: the display under the pointer alone, then the
// others in parallel; each pass captures, compresses, stores and asks for its
// overlays, and the second compresses only once the first pass's overlay is
// up (or 250 ms have passed). What touches the application comes in as hooks, so the order of
// the passes, their failures and the head start can be tested alone.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::capture {

struct FreezeHooks {
    // Freezes the display at this index of the active display list.
    std::function<Result<std::pair<MonitorInfo, RgbaImage>>(size_t)> capture;
    // Prepares one picture for its overlay (the PNG the page shows may be
    // made after `store`).
    std::function<Result<FrozenDisplay>(MonitorInfo, RgbaImage)> compress;
    // Appends one pass's displays to the frozen list (under its write lock).
    std::function<void(std::vector<std::shared_ptr<const FrozenDisplay>>)> store;
    // Whether the pointer display's overlay of this capture is still waiting
    // for its page (false once the capture has moved on).
    std::function<bool()> pointer_overlay_pending;
    // Prepares the overlays of one pass (posted to the main thread).
    std::function<void(std::vector<MonitorInfo>)> show;
    // Both passes are over: the last failure's text, if any.
    std::function<void(std::optional<std::string>)> finished;
    // Ten seconds after `finished`.
    std::function<void()> watchdog;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::string_view)> mark;
    bool collection_active = false;
};

inline constexpr std::chrono::milliseconds kHeadStart{250};
inline constexpr std::chrono::milliseconds kWatchdogDelay{10000};

// The freeze thread's body.
void freeze_displays(size_t pointer_index, const std::vector<size_t>& rest, const FreezeHooks& hooks);

// One pass: every index captured on its own thread, then (after
// `before_compress`, when given) every picture compressed on its own thread.
// The first failure in start order fails it.
Result<std::vector<FrozenDisplay>> freeze_pass(const std::vector<size_t>& indices, const FreezeHooks& hooks,
                                               const std::function<void()>& before_compress = {});

}  // namespace quilmark::capture

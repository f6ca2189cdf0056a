/*
 * Lets a capture page ask ahead of time for a region's copy to be prepared: the command snapshots
 * the frozen displays, checks the capture generation, and hands a closure to the prepared-copy
 * slot, which calls make_prepared_copy to crop and encode the region.
 */
#include "commands/prepared_copy.hpp"

#include <shared_mutex>
#include <utility>

#include "app_state/state.hpp"
#include "capture/frozen.hpp"
#include "capture/session.hpp"
#include "clipboard/clipboard.hpp"
#include "commands/capture_commands.hpp"

namespace quilmark::commands {

// Gives nullopt when cropping or encoding fails; otherwise the crop's size and its encoded bytes.
std::optional<capture::PreparedCopy> make_prepared_copy(const capture::FrozenList& frozen, const Rect& region) {
    auto image = capture::crop_frozen_region(frozen, region);
    if (!image) return std::nullopt;
    auto png = clipboard::encode_for_copy(*image);
    if (!png) return std::nullopt;
    return capture::PreparedCopy{image->width, image->height, std::move(*png)};
}

void register_prepared_copy(Registry& registry) {
    registry.add("prepare_copy", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto region = read_region_arg(c, "region");
        if (!region) return region.take_error();
        auto generation = c.arg<uint64_t>("generation");
        if (!generation) return generation.take_error();
        capture::FrozenList frozen;
        {
            // The frozen list is copied under a shared lock, so the later crop runs without
            // holding the lock.
            std::shared_lock lock(c.state->frozen_screens.lock);
            frozen = c.state->frozen_screens.value;
        }
        // A new capture raises the generation before it replaces the frozen
        // displays: the page's generation still current after the copy means
        // they are its capture's.
        if (*generation != capture::current_generation()) return Reply::null();
        // The slot is keyed by generation and region; the closure owns its own copies of both
        // inputs.
        capture::prepared_copy_slot().prepare({*generation, *region}, [frozen = std::move(frozen), r = *region] {
            return make_prepared_copy(frozen, r);
        });
        return Reply::null();
    });
}

}  // namespace quilmark::commands

#pragma once
// What spans one still capture: the capture generation, the overlays still
// waiting for their page, the busy guard while the overlays are up, the
// pointer read at the start, and the decisions taken on that record (which
// display is frozen first, which ready overlay takes the keyboard, when the
// watchdog gives up). Pure: no window system.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "running/busy_guard.hpp"

namespace quilmark::capture {

struct Pointer {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Pointer&) const = default;
};

// An overlay prepared for the current capture whose page has not reported ready.
struct PendingOverlay {
    std::string label;
    uint32_t monitor_id = 0;
    MonitorInfo monitor;
};

// The one process-wide capture record, behind `mutex`. `generation` rises when
// a capture starts and when it ends; every delayed step compares it.
struct FreezeState {
    std::mutex mutex;
    std::vector<PendingOverlay> pending;
    std::optional<BusyGuard> busy_guard;
    uint64_t generation = 0;
    std::optional<Pointer> cursor;
    bool first_shown = false;
    // The displays of the current capture whose page has not yet painted its
    // picture (or its failure): until then the overlay is only its curtain.
    std::vector<uint32_t> unpainted;
};

FreezeState& freeze_state();

// FreezeState.generation read under its lock.
uint64_t current_generation();

// "overlay-" and the display id.
std::string overlay_label(uint32_t monitor_id);

// Whether the point lies in the display (x <= px < x + width, likewise y).
bool display_contains(const MonitorInfo& display, int64_t px, int64_t py);

// The display frozen first (under the pointer, else the first primary, else
// the first) and the others in list order. Requires a non-empty list.
struct FreezeOrder {
    size_t pointer_index = 0;
    std::vector<size_t> rest;
};
FreezeOrder freeze_order(const std::vector<MonitorInfo>& displays, std::optional<Pointer> pointer);

// A page reported ready: with the state locked, removes the display's pending
// entry and decides whether its overlay takes the keyboard (the overlay under
// the pointer does, even when others were ready first; without a pending
// overlay under the pointer the first one ready does; only one per capture).
// No value when the generation moved on or the display is not pending.
struct ReadyOverlay {
    PendingOverlay overlay;
    bool focus = false;
};
std::optional<ReadyOverlay> take_ready_overlay(FreezeState& locked, uint64_t generation, uint32_t monitor_id);

// The front-end watchdog's test with the state locked: the capture is still
// current and an overlay never became ready (or none was shown with focus),
// or its page never painted its picture.
// When true the generation is raised and `pending` emptied.
bool watchdog_gives_up(FreezeState& locked, uint64_t generation);

// The failure dialog's title and message for the effective language code.
struct FailureText {
    std::string title;
    std::string message;
};
FailureText failure_dialog_text(const std::string& language_code, const std::string& error_text);

}  // namespace quilmark::capture

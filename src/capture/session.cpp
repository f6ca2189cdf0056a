/*
 * Keeps the process-wide freeze state and the decisions made over it: which display is frozen
 * first, which pending overlay is shown next and whether it takes focus, when the watchdog
 * abandons a capture, and the failure dialog's text. The generation counter ties these together,
 * so a call that names an older generation changes nothing.
 */
#include "capture/session.hpp"

#include <algorithm>

namespace quilmark::capture {

FreezeState& freeze_state() {
    // A function-local static, made on the first call and shared by every caller for the life of
    // the process.
    static FreezeState state;
    return state;
}

uint64_t current_generation() {
    FreezeState& s = freeze_state();
    std::lock_guard lock(s.mutex);
    return s.generation;
}

std::string overlay_label(uint32_t monitor_id) { return "overlay-" + std::to_string(monitor_id); }

bool display_contains(const MonitorInfo& d, int64_t px, int64_t py) {
    // Sums are taken in int64_t so x + width cannot overflow, and the right and bottom edges are
    // excluded, so a point on a border shared by two displays belongs to only one of them.
    return int64_t(d.x) <= px && px < int64_t(d.x) + int64_t(d.width) && int64_t(d.y) <= py &&
           py < int64_t(d.y) + int64_t(d.height);
}

FreezeOrder freeze_order(const std::vector<MonitorInfo>& displays, std::optional<Pointer> pointer) {
    FreezeOrder order;
    std::optional<size_t> chosen;
    if (pointer) {
        for (size_t i = 0; i < displays.size() && !chosen; ++i)
            if (display_contains(displays[i], pointer->x, pointer->y)) chosen = i;
    }
    // Without a pointer, or with one outside every display, the primary display is chosen; failing
    // that, index 0, which is also what an empty list gets.
    for (size_t i = 0; i < displays.size() && !chosen; ++i)
        if (displays[i].is_primary) chosen = i;
    order.pointer_index = chosen.value_or(0);
    for (size_t i = 0; i < displays.size(); ++i)
        if (i != order.pointer_index) order.rest.push_back(i);
    return order;
}

std::optional<ReadyOverlay> take_ready_overlay(FreezeState& s, uint64_t generation, uint32_t monitor_id) {
    if (s.generation != generation || s.pending.empty()) return std::nullopt;
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [&](const PendingOverlay& p) { return p.monitor_id == monitor_id; });
    if (it == s.pending.end()) return std::nullopt;
    ReadyOverlay ready{std::move(*it), false};
    s.pending.erase(it);

    bool may_focus = true;
    if (s.cursor) {
        auto under = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingOverlay& p) {
            return display_contains(p.monitor, s.cursor->x, s.cursor->y);
        });
        // Focus is withheld only when another still-pending overlay covers the cursor and this one
        // does not, leaving it for the overlay under the pointer.
        if (under != s.pending.end()) may_focus = display_contains(ready.overlay.monitor, s.cursor->x, s.cursor->y);
    }
    // While first_shown stays set, no later overlay is focused.
    if (may_focus && !s.first_shown) {
        ready.focus = true;
        s.first_shown = true;
    }
    return ready;
}

bool watchdog_gives_up(FreezeState& s, uint64_t generation) {
    if (s.generation != generation) return false;
    // Nothing is given up when no overlay is pending or unpainted and the busy guard is not still
    // waiting for a first overlay; otherwise the generation moves on, so later overlays for it are
    // refused by take_ready_overlay.
    if (s.pending.empty() && s.unpainted.empty() && !(s.busy_guard && !s.first_shown)) return false;
    ++s.generation;
    s.pending.clear();
    s.unpainted.clear();
    return true;
}

FailureText failure_dialog_text(const std::string& language, const std::string& error) {
    FailureText t;
    if (language == "zh-CN") t.title = "截图未完成";
    else if (language == "es") t.title = "No se pudo capturar";
    else t.title = "Screenshot failed";
    t.message = error;
    // Only zh-CN replaces known English errors, found by substring; other languages show the error
    // as given under their own title.
    if (language == "zh-CN") {
        if (error.find("timed out") != std::string::npos) {
            t.message = "截图等待超时，请重试。若仍然失败，请保留此提示以便排查。";
        } else if (error.find("one connected display") != std::string::npos) {
            t.message = "截图区域未匹配到一台已连接的显示器，请先在单个屏幕内重试。";
        }
    }
    return t;
}

}  // namespace quilmark::capture

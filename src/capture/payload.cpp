/*
 * Turns an overlay payload into the compact JSON the overlay page reads, and holds the pure
 * filters that decide which listed windows are offered and how a work area is rounded.
 * ordered_json keeps keys in insertion order, and the dump replaces invalid UTF-8 instead of
 * throwing.
 */
#include "capture/payload.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace quilmark::capture {

namespace {

using ojson = nlohmann::ordered_json;

ojson rect_json(const Rect& r) {
    ojson o = ojson::object();
    o["x"] = r.x;
    o["y"] = r.y;
    o["width"] = r.width;
    o["height"] = r.height;
    return o;
}

}  // namespace

std::string payload_json(const OverlayPayload& p) {
    ojson o = ojson::object();
    ojson m = ojson::object();
    m["id"] = p.monitor.id;
    m["label"] = text::lossy_utf8(p.monitor.label);
    m["x"] = p.monitor.x;
    m["y"] = p.monitor.y;
    m["width"] = p.monitor.width;
    m["height"] = p.monitor.height;
    // JSON has no literal for NaN or infinity, so a non-finite scale is written as null.
    m["scale"] = std::isfinite(p.monitor.scale) ? ojson(p.monitor.scale) : ojson(nullptr);
    m["isPrimary"] = p.monitor.is_primary;
    o["monitor"] = std::move(m);
    if (p.work_area) o["workArea"] = rect_json(*p.work_area);
    o["generation"] = p.generation;
    ojson windows = ojson::array();
    for (const WindowRect& w : p.windows) {
        ojson e = ojson::object();
        e["title"] = w.title;
        e["rect"] = rect_json(w.rect);
        windows.push_back(std::move(e));
    }
    o["windows"] = std::move(windows);
    // Parsed with exceptions turned off, so malformed settings text does not throw; an empty
    // string gives an empty object.
    o["settings"] = p.settings_json.empty() ? ojson::object() : ojson::parse(p.settings_json, nullptr, false);
    // Widened before adding one, so an id of 4294967295 gives 4294967296 instead of wrapping to 0.
    o["screenNumber"] = uint64_t(p.monitor.id) + 1;
    // A count of 0 is written as 1.
    o["screenCount"] = std::max<uint32_t>(p.screen_count, 1);
    o["lastRegion"] = p.last_region ? rect_json(*p.last_region) : ojson(nullptr);
    if (p.shared_pixels) o["sharedPixels"] = true;
    return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<WindowRect> offered_windows(const std::vector<ListedWindow>& listed, int64_t own_pid) {
    std::vector<WindowRect> out;
    for (const ListedWindow& w : listed) {
        if (w.desktop_or_dock || w.hidden || (own_pid >= 0 && w.pid == own_pid)) continue;
        // Sizes must fit uint32 and coordinates int32 before the narrowing casts below; a 39 x 500
        // window, for example, is skipped.
        if (w.width < 40 || w.height < 40 || w.width > UINT32_MAX || w.height > UINT32_MAX) continue;
        if (w.x < INT32_MIN || w.x > INT32_MAX || w.y < INT32_MIN || w.y > INT32_MAX) continue;
        out.push_back(WindowRect{text::lossy_utf8(w.title),
                                 Rect{int32_t(w.x), int32_t(w.y), uint32_t(w.width), uint32_t(w.height)}});
    }
    return out;
}

std::optional<Rect> work_area_rect(const double f[4]) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(f[i])) return std::nullopt;
    // A zero or negative size gives no work area; llround rounds halves away from zero, so an x of
    // 10.5 becomes 11 and -0.5 becomes -1.
    if (f[2] <= 0 || f[3] <= 0) return std::nullopt;
    return Rect{int32_t(std::llround(f[0])), int32_t(std::llround(f[1])), uint32_t(std::llround(f[2])),
                uint32_t(std::llround(f[3]))};
}

}  // namespace quilmark::capture

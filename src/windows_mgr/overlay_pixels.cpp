// The frozen pictures on their way to the overlay pages in shared memory:
// copied on the freeze thread beside the curtain, kept for that capture's
// show, and let go of once handed over.
#include <cstdio>
#include <future>

#include "core/shared_bytes.hpp"
#include "overlay_window.hpp"
#include "windows_mgr/staged.hpp"

namespace quilmark::windows_mgr::overlay {

namespace {

Staged<PagePixels> g_pixels;

void report(const std::string& why) {
    std::fprintf(stderr, "el congelado no se ha podido compartir con la pagina: %s\n", why.c_str());
}

}  // namespace

void stage_pixels_beside(uint64_t generation, uint32_t monitor_id, const RgbaImage& picture,
                         const std::function<void()>& meanwhile) {
    std::future<Result<std::shared_ptr<const SharedBytes>>> copy;
    try {
        copy = std::async(std::launch::async,
                          [&picture] { return SharedBytes::copy_of(picture.pixels.data(), picture.pixels.size()); });
    } catch (const std::system_error& e) {
        report(e.what());
    }
    if (meanwhile) meanwhile();
    if (!copy.valid()) return;
    try {
        auto made = copy.get();
        if (made)
            g_pixels.put(generation, monitor_id, PagePixels{std::move(*made), picture.width, picture.height});
        else
            report(made.error().display());
    } catch (const std::exception& e) {
        report(e.what());
    }
}

bool pixels_staged(uint64_t generation, uint32_t monitor_id) { return g_pixels.holds(generation, monitor_id); }

std::optional<PagePixels> take_pixels(uint64_t generation, uint32_t monitor_id) {
    return g_pixels.take(generation, monitor_id);
}

void forget_staged_pixels(uint64_t generation) { g_pixels.end_before(generation); }

}  // namespace quilmark::windows_mgr::overlay

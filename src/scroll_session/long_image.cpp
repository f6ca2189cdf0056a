/*
 * Turns the finished long image into one of five outcomes by calling the services the caller
 * injects, matched on the exact action text. The rect comes from long_image_rect and the anchor
 * from region_anchor; service errors come back as the answer.
 */
#include "scroll_session/long_image.hpp"

namespace quilmark::scroll_session {

Rect long_image_rect(const Rect& region, const RgbaImage& image) {
    return Rect{region.x, region.y, image.width, image.height};
}

std::pair<double, double> region_anchor(const Rect& region) {
    // Halves are taken in integer division before widening: x 10, width 301 gives 160.
    return {double(int64_t(region.x) + int64_t(region.width / 2)), double(int64_t(region.y) + int64_t(region.height / 2))};
}

Result<bool> run_long_image_action(const LongImageServices& services, const RgbaImage& image, const Rect& rect,
                                   const std::string& action) {
    if (action == "copy") {
        QM_TRY(services.copy_image(image));
        return true;
    }
    if (action == "save") {
        auto chosen = services.pick_save_path();
        // A closed dialog writes nothing and keeps the session going.
        if (!chosen) return false;
        QM_TRY(services.write_png(*chosen, image));
        return true;
    }
    if (action == "edit") {
        auto id = services.create_session(image, rect);
        if (!id) return id.take_error();
        QM_TRY(services.open_editor(*id));
        return true;
    }
    if (action == "ai") {
        QM_TRY(services.submit_ai(image));
        // The prompt shows only after submission has succeeded.
        services.show_submitted();
        return true;
    }
    if (action == "multi") {
        QM_TRY(services.add_to_collection(image));
        return true;
    }
    return AppError::msg("Unknown scroll action");
}

}  // namespace quilmark::scroll_session

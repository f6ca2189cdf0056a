#include "encode/resize.hpp"

#include <vips/vips.h>

#include <cstring>
#include <mutex>
#include <string>

#include "vips_init.hpp"

namespace quilmark::encode {

namespace detail {
bool ensure_vips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = vips_init("quilmark") == 0;
        // One worker per pipeline. With several, a read error in one worker
        // (a damaged GIF, TIFF or WebP) can end the process: the library
        // flags its pool as stopped while another worker is between its
        // check of that flag and an assertion on it. Our pictures are small
        // enough that the extra workers bought little.
        if (ok) vips_concurrency_set(1);
    });
    return ok;
}

std::string vips_error_text(const char* fallback) {
    std::string msg = vips_error_buffer();
    vips_error_clear();
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg.empty() ? std::string(fallback) : msg;
}
}  // namespace detail

namespace resize {

quilmark::Result<quilmark::RgbaImage> lanczos3(const quilmark::RgbaImage& image, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return AppError::image("Invalid target size");
    if (image.pixels.size() != size_t(image.width) * 4 * image.height)
        return AppError::image("Invalid buffer length");
    if (image.width == 0 || image.height == 0) return RgbaImage(width, height);
    if (image.width == width && image.height == height) return image;
    if (!detail::ensure_vips()) return AppError::image("the image library could not start");

    VipsImage* in = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), int(image.width),
                                               int(image.height), 4, VIPS_FORMAT_UCHAR);
    if (!in) return AppError::image(detail::vips_error_text("resize failed"));
    const double hscale = double(width) / double(image.width);
    const double vscale = double(height) / double(image.height);
    VipsImage* resized = nullptr;
    int rc = vips_resize(in, &resized, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    g_object_unref(in);
    if (rc != 0 || !resized) return AppError::image(detail::vips_error_text("resize failed"));

    // Rounding inside the resizer may miss the exact size by a pixel: cut or
    // extend the edge to land on width x height.
    VipsImage* exact = resized;
    if (uint32_t(vips_image_get_width(resized)) != width || uint32_t(vips_image_get_height(resized)) != height) {
        VipsImage* tmp = nullptr;
        rc = vips_gravity(resized, &tmp, VIPS_COMPASS_DIRECTION_NORTH_WEST, int(width), int(height), "extend",
                          VIPS_EXTEND_COPY, nullptr);
        g_object_unref(resized);
        if (rc != 0 || !tmp) return AppError::image(detail::vips_error_text("resize failed"));
        exact = tmp;
    }
    VipsImage* cast = nullptr;
    rc = vips_cast(exact, &cast, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(exact);
    if (rc != 0 || !cast) return AppError::image(detail::vips_error_text("resize failed"));
    size_t len = 0;
    void* mem = vips_image_write_to_memory(cast, &len);
    g_object_unref(cast);
    if (!mem) return AppError::image(detail::vips_error_text("resize failed"));
    if (len != size_t(width) * height * 4) {
        g_free(mem);
        return AppError::image("resize produced an unexpected buffer");
    }
    RgbaImage out(width, height);
    std::memcpy(out.pixels.data(), mem, len);
    g_free(mem);
    return out;
}

}  // namespace resize
}  // namespace quilmark::encode

// The curtain of an overlay window: the frozen picture under the veil,
// painted by the window itself in place of its page until the page has
// painted that picture. The window can then come over its display as soon as
// its page has the capture, instead of after the page has decoded and painted
// a display-sized picture, which at 3840x2160 costs a web view without GL
// several hundred milliseconds. The page stays opaque all along: a web view
// painting without GL leaves old pixels wherever a transparent page changes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "capture/frozen.hpp"
#include "overlay_window.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/staged.hpp"

namespace quilmark::windows_mgr::overlay {

namespace {

constexpr const char* kCurtain = "quilmark-curtain";
// The page's veil over the picture, black at 45 % (115 of 255), keeps 140/255
// of each channel: the curtain's picture is converted with the veil on it.
constexpr uint8_t kUnderVeil = 140;

void destroy_surface(gpointer surface) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); }

// A curtain's size in the display's pixels: an image's own, or the one its
// copy beside the window was made with.
const cairo_user_data_key_t kSize{};
std::pair<int, int> picture_size(cairo_surface_t* picture) {
    if (cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE)
        return {cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)};
    const auto* size = static_cast<const std::pair<int, int>*>(cairo_surface_get_user_data(picture, &kSize));
    return size ? *size : std::pair{1, 1};
}

// The picture copied once into a surface of the window's own kind (on X11 a
// pixmap in the server), so that every later paint of the curtain, one for
// each update of the page behind it, is a copy inside the server instead of
// sending the whole picture again. Null where that kind is not to be had.
cairo_surface_t* beside_window(cairo_t* cr, cairo_surface_t* picture) {
    cairo_surface_t* target = cairo_get_target(cr);
    double sx = 0, sy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE || sx != 1 || sy != 1) return nullptr;
    const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
    cairo_surface_t* copy = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR, width, height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    auto* size = new std::pair<int, int>(width, height);
    if (cairo_surface_set_user_data(copy, &kSize, size, [](void* p) { delete static_cast<std::pair<int, int>*>(p); }) !=
        CAIRO_STATUS_SUCCESS) {
        delete size;
        cairo_surface_destroy(copy);
        return nullptr;
    }
    cairo_t* c = cairo_create(copy);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(c, picture, 0, 0);
    cairo_paint(c);
    cairo_destroy(c);
    return copy;
}

// While a curtain is up, it is all the window paints.
gboolean paint_curtain(GtkWidget* view, cairo_t* cr, gpointer) {
    auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(view), kCurtain));
    if (!picture) return FALSE;
    if (cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE)
        if (cairo_surface_t* copy = beside_window(cr, picture)) {
            g_object_set_data_full(G_OBJECT(view), kCurtain, copy, destroy_surface);  // drops the image
            picture = copy;
        }
    // The picture is in the display's pixels, the widget in points.
    const int width = std::max(1, gtk_widget_get_allocated_width(view));
    const int height = std::max(1, gtk_widget_get_allocated_height(view));
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    const auto [picture_width, picture_height] = picture_size(picture);
    cairo_scale(cr, double(width) / std::max(1, picture_width), double(height) / std::max(1, picture_height));
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

// The picture under the veil as an opaque image surface, or null (empty or
// no memory).
cairo_surface_t* converted(const RgbaImage& picture) {
    if (picture.width == 0 || picture.height == 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(picture.width), int(picture.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    capture::to_xrgb32(picture, cairo_image_surface_get_data(surface), size_t(cairo_image_surface_get_stride(surface)),
                       kUnderVeil);
    cairo_surface_mark_dirty(surface);
    return surface;
}

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

Staged<Surface> g_staged;

}  // namespace

void paint_curtain_when_up(shell::Window& window) {
    if (WebKitWebView* view = window.web_view())
        g_signal_connect(GTK_WIDGET(view), "draw", G_CALLBACK(paint_curtain), nullptr);
}

void stage_curtain(uint64_t generation, uint32_t monitor_id, const RgbaImage& picture) {
    g_staged.put(generation, monitor_id, Surface(converted(picture)));
}

void forget_staged_curtains(uint64_t generation) { g_staged.end_before(generation); }

bool raise_curtain(shell::Window& window, uint64_t generation, uint32_t monitor_id, const RgbaImage& picture) {
    WebKitWebView* view = window.web_view();
    if (!view) return false;
    auto staged = g_staged.take(generation, monitor_id);
    cairo_surface_t* surface = staged && *staged ? staged->release() : converted(picture);
    if (!surface) {
        lift_curtain(window);
        return false;
    }
    g_object_set_data_full(G_OBJECT(view), kCurtain, surface, destroy_surface);
    // A parked window is painted when it comes over its display: a
    // display-sized paint now would only hold up the main thread.
    if (is_up(window.label())) gtk_widget_queue_draw(GTK_WIDGET(view));
    return true;
}

bool curtain_up(shell::Window& window) {
    WebKitWebView* view = window.web_view();
    return view && g_object_get_data(G_OBJECT(view), kCurtain);
}

void lift_curtain(shell::Window& window) {
    if (!curtain_up(window)) return;
    g_object_set_data(G_OBJECT(window.web_view()), kCurtain, nullptr);
    if (is_up(window.label())) gtk_widget_queue_draw(GTK_WIDGET(window.web_view()));
}

}  // namespace quilmark::windows_mgr::overlay

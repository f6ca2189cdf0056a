#include "clipboard/clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "core/text.hpp"
#include "mainloop/mainloop.hpp"

namespace quilmark::clipboard {

namespace {
constexpr const char* kCopyImageError = "Unable to copy the image";
constexpr const char* kWriteTextError = "Unable to write to the clipboard";

GtkClipboard* general_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}
}  // namespace

Status copy_image(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX ||
        image.pixels.size() != size_t(image.width) * 4 * image.height)
        return AppError::msg(kCopyImageError);
    // One point per pixel, straight alpha last: a GdkPixbuf holds exactly that.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height));
    if (!pixbuf) return AppError::msg(kCopyImageError);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
    for (uint32_t y = 0; y < image.height; ++y) std::memcpy(dst + size_t(y) * size_t(stride), image.row(y), image.stride());

    bool ok = false;
    mainloop::post_and_wait([&] {
        GtkClipboard* cb = general_clipboard();
        if (!cb) return;
        gtk_clipboard_set_image(cb, pixbuf);
        gtk_clipboard_set_can_store(cb, nullptr, 0);
        ok = true;
    });
    g_object_unref(pixbuf);
    if (!ok) return AppError::msg(kCopyImageError);
    return {};
}

Status write_text(std::string_view text) {
    const std::string utf8 = quilmark::text::is_valid_utf8(text) ? std::string(text) : quilmark::text::lossy_utf8(text);
    bool ok = false;
    mainloop::post_and_wait([&] {
        GtkClipboard* cb = general_clipboard();
        if (!cb) return;
        gtk_clipboard_set_text(cb, utf8.data(), int(utf8.size()));
        gtk_clipboard_set_can_store(cb, nullptr, 0);
        ok = true;
    });
    if (!ok) return AppError::msg(kWriteTextError);
    return {};
}

void store_before_quit() {
    mainloop::post_and_wait([] {
        if (GtkClipboard* cb = general_clipboard()) gtk_clipboard_store(cb);
    });
}

}  // namespace quilmark::clipboard

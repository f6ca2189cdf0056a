/*
 * Puts images and text on the desktop clipboard. Images are checked and encoded to PNG on the
 * calling thread, then handed to image_owner, which serves them over its own X connection. Text
 * goes through GTK on the main loop by post_and_wait. store_before_quit asks both paths to hand
 * what they hold to a clipboard manager before the process ends.
 */
#include "clipboard/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "crono/crono.hpp"
#include "encode/png.hpp"
#include "image_owner.hpp"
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

Result<std::vector<uint8_t>> encode_for_copy(const RgbaImage& image) {
    // Width is capped at INT32_MAX / 4 so a row's byte count fits in an int32, and the buffer must
    // be exactly width × 4 × height bytes; for example, 2 × 3 pixels needs 24 bytes.
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX ||
        image.pixels.size() != size_t(image.width) * 4 * image.height)
        return AppError::msg(kCopyImageError);
    // image/png is the type nearly every reader asks for, and the one the
    // others are made from.
    auto png = encode::png::encode_png(image, true);
    if (!png) return AppError::msg(kCopyImageError);
    return png;
}

Status copy_image(const RgbaImage& image) {
    // Encoded once, here and not on the main loop.
    auto png = encode_for_copy(image);
    if (!png) return png.take_error();
    crono::mark("portapapeles-png");
    return copy_png(std::move(*png));
}

Status copy_png(std::vector<uint8_t> png) {
    if (!image_owner::offer_png(std::move(png))) return AppError::msg(kCopyImageError);
    crono::mark("portapapeles-ofrecido");
    return {};
}

Status write_text(std::string_view text) {
    // Invalid UTF-8 is converted lossily instead of being refused, because GTK reads the bytes as
    // UTF-8.
    const std::string utf8 = quilmark::text::is_valid_utf8(text) ? std::string(text) : quilmark::text::lossy_utf8(text);
    bool ok = false;
    mainloop::post_and_wait([&] {
        GtkClipboard* cb = general_clipboard();
        if (!cb) return;
        gtk_clipboard_set_text(cb, utf8.data(), int(utf8.size()));
        // With no targets listed, this marks all of the text's targets as storable, so that
        // gtk_clipboard_store can later hand it to a manager.
        gtk_clipboard_set_can_store(cb, nullptr, 0);
        ok = true;
    });
    if (!ok) return AppError::msg(kWriteTextError);
    return {};
}

void store_before_quit() {
    // The image is handed over first, and that call blocks until the manager answers or three
    // seconds pass. Only then is GTK asked to store the text.
    image_owner::store_with_manager();
    mainloop::post_and_wait([] {
        if (GtkClipboard* cb = general_clipboard()) gtk_clipboard_store(cb);
    });
}

}  // namespace quilmark::clipboard

#pragma once
// The desktop clipboard (GTK, owned by the main loop). Callable from any
// thread: work is posted to the main loop and waited for.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::clipboard {

// Replaces the clipboard with the image, offered as image/png (encoded
// here, on the calling thread) and as the other image types gdk-pixbuf
// writes, all served from a thread of its own. Failure: AppError::Msg
// "Unable to copy the image".
Status copy_image(const RgbaImage& image);

// The PNG `copy_image` offers for the image (its bytes exactly), made ahead of
// `copy_png`. Failure: AppError::Msg "Unable to copy the image".
Result<std::vector<uint8_t>> encode_for_copy(const RgbaImage& image);

// Replaces the clipboard with a PNG made by `encode_for_copy`, as
// `copy_image` does with the one it makes. Failure as `copy_image`.
Status copy_png(std::vector<uint8_t> png);

// Replaces the clipboard with UTF-8 text. Failure: AppError::Msg
// "Unable to write to the clipboard".
Status write_text(std::string_view text);

// Hands what we offer to the desktop's clipboard manager, so a copy survives
// the application; the shell calls it before quitting.
void store_before_quit();

}  // namespace quilmark::clipboard

/*
 * Copies an image file to the clipboard by decoding it to RGBA, then copying it like any captured
 * image.
 */
#include "clipboard/copy_file.hpp"

#include "clipboard/clipboard.hpp"
#include "encode/decode.hpp"

namespace quilmark::commands {

Status copy_file_to_clipboard(const std::filesystem::path& path) {
    auto image = encode::read_image_file(path);
    if (!image) return image.take_error();
    return clipboard::copy_image(*image);
}

}  // namespace quilmark::commands

/*
 * Checks that an image path names something other than a directory, reads it with Leptonica,
 * rejects images with no pixels or more than kMaxSide pixels on a side, and strips any alpha
 * channel so the result has three samples per pixel. load_image calls check_image_path first, so a
 * missing or unreadable path reports the system's error text rather than the generic "not an
 * image" message.
 */
#include "ocr_image.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quilmark::mac_tools::ocr {

namespace {

constexpr int kMaxSide = 32767;

}  // namespace

Outcome<void> check_image_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return ToolFailure{"Could not open the image \u201c" + path + "\u201d: " + std::strerror(errno)};
    }
    // stat succeeds on a directory, so it is refused here with EISDIR's text, in the same form as
    // the stat failure above.
    if (S_ISDIR(st.st_mode)) {
        return ToolFailure{"Could not open the image \u201c" + path + "\u201d: " + std::strerror(EISDIR)};
    }
    return {};
}

Outcome<PixPtr> load_image(const std::string& path) {
    auto checked = check_image_path(path);
    if (!checked.ok()) return checked.failure();
    PixPtr pix(pixRead(path.c_str()));
    if (!pix) {
        return ToolFailure{"Could not read the image \u201c" + path +
                           "\u201d: the file is not an image in a supported format"};
    }
    if (pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0) {
        return ToolFailure{"Could not read the image \u201c" + path + "\u201d: the image is empty"};
    }
    // Tesseract takes at most 32767 pixels each way; beyond that its layout
    // analysis finds nothing, which would read as an image without text.
    if (pixGetWidth(pix.get()) > kMaxSide || pixGetHeight(pix.get()) > kMaxSide) {
        return ToolFailure{"The image \u201c" + path + "\u201d is too large for text recognition (at most " +
                           std::to_string(kMaxSide) + " pixels each way)"};
    }
    // Four samples per pixel means an alpha channel; the copy without alpha is marked as three
    // samples and replaces pix, so callers only ever see three-sample images.
    if (pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixRemoveAlpha(pix.get()));
        if (!flat) return ToolFailure{"Could not read the image \u201c" + path + "\u201d"};
        pixSetSpp(flat.get(), 3);
        pix = std::move(flat);
    }
    return pix;
}

}  // namespace quilmark::mac_tools::ocr

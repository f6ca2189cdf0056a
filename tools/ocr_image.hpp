#pragma once
// The image to read: checked, read and made ready for the recognisers.
#include <string>

#include "ocr_types.hpp"
#include "tool_error.hpp"

namespace quilmark::mac_tools::ocr {

// Whether the path names something that can be opened as a file.
Outcome<void> check_image_path(const std::string& path);

// Reads the image; an alpha channel is flattened onto white here, once,
// since Tesseract would otherwise do it inside SetImage by writing into the
// image every recogniser shares.
Outcome<PixPtr> load_image(const std::string& path);

}  // namespace quilmark::mac_tools::ocr

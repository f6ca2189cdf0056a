#pragma once
// Text recognition of a PNG: the tools program's `ocr` command reads the
// rows, which are put in reading order and laid out as lines and paragraphs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::platform {

// The laid-out text of the picture (possibly empty). The PNG goes to a
// temporary file in "Quilmark-ocr" inside the private working folder, removed
// once the tools program has run. Errors: Io (temporary file), the runner's
// error unchanged, Image when the bytes do not decode (wins over a tool
// error), Json for an answer that is not an array of rows. Blocks while the
// tools program runs: never call it on the main thread.
Result<std::string> ocr_image(std::span<const uint8_t> png);

// The tools program's answer: one JSON array (white space around it allowed)
// of objects with exactly one each of "text", "x", "y", "width", "height"
// (other keys ignored). Failure: AppError::Json.
Result<std::vector<Row>> read_ocr_rows(std::string_view json_text);

// Stable sort by y, then x, in the IEEE total order of floats.
void order_rows(std::vector<Row>& rows);

}  // namespace quilmark::platform

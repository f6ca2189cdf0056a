#pragma once
// Recognised rows of one image laid out as readable text: rows that continue a
// paragraph are joined, list items keep lines of their own, clear vertical or
// size breaks start a new paragraph after a blank line. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"

namespace quilmark::platform::ocr_layout {

// One laid-out line, in pixels.
struct OcrLine {
    std::string text;
    float left = 0, top = 0, right = 0, bottom = 0;
    float height = 0;
    float text_left = 0;  // where the item text starts after a list marker
};

// The rows with x and width times `image_width`, y and height times
// `image_height` (as 32-bit floats), in the same order.
std::vector<Row> scale_rows(const std::vector<Row>& rows, uint32_t image_width, uint32_t image_height);

// The text of the rows (already in pixels), or the empty text.
std::string layout_text(const std::vector<Row>& rows);

// One row as a line; none for blank text or an empty box.
std::optional<OcrLine> build_line(const Row& row);

// The text (leading white space aside) starts with a bullet, "1.", "2)",
// "(3)" and the like.
bool list_marker(std::string_view text);

// Appends `fragment` to `text`, with one space between them unless CJK text
// or punctuation calls for none.
void join_fragments(std::string& text, std::string_view fragment);

}  // namespace quilmark::platform::ocr_layout

#pragma once
// Pieces of a page read side by side by worker processes forked from the
// loaded recognisers.
#include <tesseract/baseapi.h>

#include <vector>

#include "ocr_types.hpp"
#include "tool_error.hpp"

namespace quilmark::mac_tools::ocr {

// Worker count: QUILMARK_OCR_THREADS when set (1 = the single pass), else
// one per core up to eight.
unsigned worker_count();

// Forks `workers` processes that take pieces from a shared counter and send
// their rows back through one pipe each.
Outcome<std::vector<std::vector<Row>>> recognize_in_workers(tesseract::TessBaseAPI& full,
                                                            tesseract::TessBaseAPI& latin,
                                                            const std::vector<Piece>& pieces,
                                                            unsigned workers, int width, int height);

}  // namespace quilmark::mac_tools::ocr

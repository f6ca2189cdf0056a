// The tools program's OCR answer: any text either fails or gives rows whose
// laid-out text is valid UTF-8 (it goes to the clipboard and into JSON).
#include <string_view>

#include "fuzz_target.hpp"
#include "platform/ocr.hpp"
#include "platform/ocr_layout.hpp"

const char* const fuzz::kTargetName = "ocr_rows";

std::vector<std::string> fuzz::dictionary() {
    // JSON punctuation, out-of-range and subnormal numbers, and text with bullets, numbering, CJK,
    // and escapes for NUL and a surrogate pair.
    return {"{",        "}",        "[",         "]",        ",",        ":",        "\"",     "null",
            "1e400",    "-1e400",   "NaN",       "-0",       "1e-320",   "\"text\"", "\"x\"",  "\"y\"",
            "\"width\"", "\"height\"", "\"• \"", "\"1. \"", "\"(3) \"", "\"漢字\"", "\"，\"", "\"\\u0000\"",
            "\"\\ud83d\\ude00\"", "\"-\"", "\"。\"", "\"a\""};
}

namespace {
// Walks the string one sequence at a time: the lead byte's top bits give the length (0xxxxxxx 1,
// 110xxxxx 2, 1110xxxx 3, 11110xxx 4), and each following byte must have the form 10xxxxxx.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A stray continuation byte or a lead byte of 0xF8 or above gives n of 0, and a sequence
        // cut off by the end fails too; for example, 0xE2 as the last byte fails.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quilmark::platform;
    auto rows = read_ocr_rows(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rows) return 0;
    order_rows(*rows);
    // A 1-pixel and a 1920-pixel target width at height 1080 put both extreme scale factors
    // through the layout.
    for (uint32_t width : {1u, 1920u}) {
        const std::string text = ocr_layout::layout_text(ocr_layout::scale_rows(*rows, width, 1080));
        fuzz::require(valid_utf8(text), "the laid-out text is not valid UTF-8");
    }
    return 0;
}

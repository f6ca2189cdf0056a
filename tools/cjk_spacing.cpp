/*
 * Removes the spaces a text recogniser leaves between CJK characters. The text is first decoded
 * into code points that remember their byte ranges, then runs of white space are dropped only
 * where both neighbours are CJK. Every kept code point is copied from the original bytes, so
 * malformed sequences pass through byte for byte.
 */
#include "cjk_spacing.hpp"

#include <vector>

namespace quilmark::mac_tools {
namespace {

// The byte range [begin, end) lets remove_cjk_spaces copy a code point's original bytes instead of
// re-encoding it.
struct CodePoint {
    char32_t value;
    size_t begin;  // byte offset in the text
    size_t end;
};

// Decodes UTF-8 leniently: a malformed byte stands for itself as U+FFFD.
std::vector<CodePoint> decode(const std::string& s) {
    std::vector<CodePoint> out;
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4; a continuation byte or 0xF8 and above gives 0 and becomes a one-byte
        // U+FFFD.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = 0xFFFD;
        // A sequence cut off by the end of the string is also taken as one malformed byte.
        if (len == 0 || i + len > s.size()) {
            len = 1;
        } else {
            cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            for (size_t k = 1; k < len; ++k) {
                auto c = static_cast<unsigned char>(s[i + k]);
                // Only the lead byte is consumed on a bad continuation, so the next byte is
                // decoded again: "\xE4A" gives U+FFFD for 0xE4 and then 'A'.
                if ((c & 0xC0) != 0x80) {
                    cp = 0xFFFD;
                    len = 1;
                    break;
                }
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        out.push_back({cp, i, i + len});
        i += len;
    }
    return out;
}

bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x3000 || c == 0x00A0;
}

}  // namespace

bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x2FDF)      // radicals
        || (c >= 0x3001 && c <= 0x303F)      // CJK symbols and punctuation
        || (c >= 0x3040 && c <= 0x30FF)      // kana
        || (c >= 0x3100 && c <= 0x312F)      // bopomofo
        || (c >= 0x3130 && c <= 0x318F)      // Hangul compatibility jamo
        || (c >= 0x31F0 && c <= 0x31FF)      // kana extensions
        || (c >= 0x3400 && c <= 0x4DBF)      // extension A
        || (c >= 0x4E00 && c <= 0x9FFF)      // unified ideographs
        || (c >= 0xAC00 && c <= 0xD7AF)      // Hangul syllables
        || (c >= 0xF900 && c <= 0xFAFF)      // compatibility ideographs
        || (c >= 0xFE30 && c <= 0xFE4F)      // compatibility forms
        || (c >= 0xFF01 && c <= 0xFF60)      // full-width forms
        || (c >= 0xFF61 && c <= 0xFF9F)      // half-width CJK punctuation and kana
        || (c >= 0x20000 && c <= 0x3FFFF);   // supplementary ideographs
}

std::string remove_cjk_spaces(const std::string& utf8) {
    auto cps = decode(utf8);
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < cps.size()) {
        // Spaces before any output has been written are always kept.
        if (is_space(cps[i].value) && !out.empty()) {
            size_t j = i;
            while (j < cps.size() && is_space(cps[j].value)) ++j;
            // The whole run of spaces goes only when CJK sits on both sides: "中 文" becomes "中文",
            // "中 a" is kept, and trailing spaces stay because j reaches the end.
            bool between_cjk = i > 0 && j < cps.size() && is_cjk(cps[i - 1].value) && is_cjk(cps[j].value);
            if (between_cjk) {
                i = j;
                continue;
            }
        }
        out.append(utf8, cps[i].begin, cps[i].end - cps[i].begin);
        ++i;
    }
    return out;
}

}  // namespace quilmark::mac_tools

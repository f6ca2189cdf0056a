/*
 * Decodes and checks UTF-8 by whole sequences: valid_sequence_length accepts only shortest forms
 * of scalar values, and invalid_length tells how many bytes one bad sequence spans, so lossy
 * decoding, code point stepping, trimming and prefix cutting each treat a bad sequence as one
 * U+FFFD.
 */
#include "core/text.hpp"

namespace quilmark::text {

namespace {
// Length of the valid sequence starting at s[i], or 0 when it is not valid.
size_t valid_sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    char32_t min;
    char32_t cp;
    // The lead byte gives the length, the smallest code point that length may hold and the payload
    // bits; example: E2 82 AC gives 3 bytes and 0x20AC.
    if ((c & 0xE0) == 0xC0) { len = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms (C0 80 decodes to 0, under 0x80), values past 0x10FFFF and surrogate halves
    // are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Bytes to skip for one maximal invalid subpart (at least 1), like WHATWG decoding.
size_t invalid_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 1;
    size_t k = 1;
    // Takes continuation bytes while they fit, the first within the lead byte's narrowed range;
    // example: E2 82 41 stops at 41 and skips 2 bytes, so 41 is decoded next. A sequence cut off
    // by the end of text is skipped whole.
    for (; k <= need && i + k < s.size(); ++k) {
        unsigned char d = b(i + k);
        if (k == 1 ? (d < lo || d > hi) : ((d & 0xC0) != 0x80)) break;
    }
    return k;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence_length(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence_length(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // One U+FFFD for each bad sequence, however many bytes it spans.
            out += "\xEF\xBF\xBD";
            i += invalid_length(s, i);
        }
    }
    return out;
}

// Requires i < s.size(); a bad sequence still moves i by at least one byte, so loops over a text
// end.
char32_t next_code_point(std::string_view s, size_t& i) {
    size_t n = valid_sequence_length(s, i);
    if (!n) {
        i += invalid_length(s, i);
        return 0xFFFD;
    }
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    char32_t cp;
    if (n == 1) cp = b(i);
    else if (n == 2) cp = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    else if (n == 3) cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    else cp = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    i += n;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
    else { out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
}

// Each bad sequence counts as one character, and the cut falls only between sequences of the
// input.
std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; count < n && i < s.size(); ++count) next_code_point(s, i);
    return std::string(s.substr(0, i));
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Keeps from the first non-space code point to the end of the last one; bad bytes read as U+FFFD,
// which is not white space, so they stay. Text of only white space gives an empty string.
std::string trim(std::string_view s) {
    size_t begin = 0;
    size_t end = 0;
    bool seen = false;
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t c = next_code_point(s, i);
        if (!is_white_space(c)) {
            if (!seen) begin = start;
            seen = true;
            end = i;
        }
    }
    return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

bool fits_in_header(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 text is allowed; DEL is refused with the other
        // controls.
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

}  // namespace quilmark::text

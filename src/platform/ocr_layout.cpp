/*
 * Turns recognised rows into readable text with pure functions and no shared state. scale_rows
 * puts the boxes into pixels. build_line turns each non-blank row into an OcrLine whose words are
 * re-joined with the fragment rule. layout_text then walks neighbouring lines and, for each pair,
 * joins the text, starts a new line or leaves a blank line, using the vertical gap, the height
 * ratio, the horizontal overlap, the width compared with nearby lines, list markers and left
 * alignment. join_fragments decides whether a space goes between two pieces from their touching
 * characters.
 */
#include "platform/ocr_layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace quilmark::platform::ocr_layout {

namespace {

bool is_cjk(char32_t c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x323AF);
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

char32_t first_char(std::string_view s) {
    size_t i = 0;
    return text::next_code_point(s, i);
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last code point.
// Callers here only pass non-empty text.
char32_t last_char(std::string_view s) {
    size_t start = s.size();
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    size_t i = start;
    return text::next_code_point(s, i);
}

std::string_view skip_leading_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        // Each white space code point is skipped whole, so the result always starts on a code
        // point boundary.
        if (!text::is_white_space(text::next_code_point(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at runs of white space and joins the pieces with the fragment rule.
std::string rejoin_words(std::string_view s) {
    std::string out, word;
    // Runs of white space become a single join, and empty words are dropped because join_fragments
    // ignores empty fragments. For example, "Hello   world" gives "Hello world", while two CJK
    // words separated by a space come out with no space.
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        char32_t c = text::next_code_point(s, j);
        if (text::is_white_space(c)) {
            join_fragments(out, word);
            word.clear();
        } else {
            word.append(s.substr(i, j - i));
        }
        i = j;
    }
    join_fragments(out, word);
    return out;
}

}  // namespace

std::vector<Row> scale_rows(const std::vector<Row>& rows, uint32_t image_width, uint32_t image_height) {
    // Each row's box is scaled with single-precision floats. Text and order are kept.
    const float w = float(image_width), h = float(image_height);
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        Row s = r;
        s.x = float(r.x) * w;
        s.width = float(r.width) * w;
        s.y = float(r.y) * h;
        s.height = float(r.height) * h;
        out.push_back(std::move(s));
    }
    return out;
}

void join_fragments(std::string& t, std::string_view f) {
    // An empty fragment changes nothing. An empty target takes the fragment with no leading space.
    if (f.empty()) return;
    if (t.empty()) {
        t.assign(f);
        return;
    }
    const char32_t a = last_char(t), b = first_char(f);
    // The checks look at the last character of the text and the first character of the fragment.
    // "Hello" and "world" give "Hello world". "Total" and "%" give "Total%", because the fragment
    // starts with closing punctuation. "(" and "a" give "(a)", because the text ends with an
    // opening bracket. A CJK full stop followed by CJK text also takes no space.
    const bool no_space = (is_cjk(a) && is_cjk(b)) || one_of(b, U"，。！？；：、）》】」』,.!?;:%)]}") ||
                          one_of(a, U"（《【「『([{“") || (one_of(a, U"，。！？；：、）》】」』") && is_cjk(b));
    if (!no_space) t += ' ';
    t.append(f);
}

bool list_marker(std::string_view text) {
    std::string_view s = skip_leading_space(text);
    // The ASCII dash and star need a following space, so "-5" or "*note" are not items. The other
    // bullets count even when text follows them directly.
    for (std::string_view p : {"•", "●", "▪", "◦", "- ", "* ", "– ", "— "})
        if (starts_with(s, p)) return true;

    // Only the character after the digit run is checked, so "12. Item" and "3.14" both count as
    // markers.
    size_t i = 0;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i > 0) {
        std::string_view rest = s.substr(i);
        for (std::string_view p : {".", ")", "、", "．"})
            if (starts_with(rest, p)) return true;
    }

    // Also accepts a parenthesised number in ASCII or fullwidth brackets, such as "(3)". "(a)"
    // fails because no digit follows the opening bracket.
    std::string_view rest;
    if (starts_with(s, "(")) rest = s.substr(1);
    else if (starts_with(s, "（")) rest = s.substr(std::string_view("（").size());
    else return false;
    size_t d = 0;
    while (d < rest.size() && is_digit(rest[d])) ++d;
    if (d == 0) return false;
    rest = rest.substr(d);
    return starts_with(rest, ")") || starts_with(rest, "）");
}

std::optional<OcrLine> build_line(const Row& row) {
    const float x = float(row.x), y = float(row.y), w = float(row.width), h = float(row.height);
    // Rejects blank text. The !(w > 0) form also rejects NaN as well as zero or negative sizes.
    if (text::trim(row.text).empty() || !(w > 0) || !(h > 0)) return std::nullopt;
    OcrLine line;
    line.text = rejoin_words(row.text);
    line.left = x;
    line.top = y;
    line.right = x + w;
    line.bottom = y + h;
    line.height = h;
    // For a list item, the text is taken to start one line height to the right of the line's left
    // edge.
    line.text_left = list_marker(line.text) ? line.left + line.height : line.left;
    return line;
}

std::string layout_text(const std::vector<Row>& rows) {
    std::vector<OcrLine> lines;
    for (const Row& r : rows)
        if (auto line = build_line(r)) lines.push_back(std::move(*line));
    // No usable line gives the empty text.
    if (lines.empty()) return {};

    const size_t n = lines.size();
    std::string out = lines[0].text;
    bool in_list = list_marker(lines[0].text);
    // list_left is where the current list item's text starts; wrapped lines of that item are
    // aligned against it.
    float list_left = in_list ? lines[0].text_left : 0.0f;

    for (size_t k = 1; k < n; ++k) {
        const OcrLine& c = lines[k];
        const OcrLine& p = lines[k - 1];
        const float larger = std::max(p.height, c.height);
        const float smaller = std::min(p.height, c.height);
        // The floor of 1 keeps the ratio finite and the thresholds usable for boxes under a pixel
        // tall.
        const float ref = std::max(larger, 1.0f);
        const float ratio = larger / std::max(smaller, 1.0f);
        const float gap = c.top - p.bottom;
        const float overlap = std::min(p.right, c.right) - std::max(p.left, c.left);
        // For example, heights 20 and 22 give ref 22 and ratio 1.1. A gap of 5 lies within [-5.5,
        // 18.7), so the line continues if the two boxes share more than 22 px of width.
        const bool continues = gap >= -0.25f * ref && ratio <= 1.5f && gap < 0.85f * ref && overlap > ref;

        float widest = c.right - c.left;
        const size_t from = k >= 2 ? k - 2 : 0;
        const size_t to = std::min(n, k + 2);
        // Looks at the widest line among the two before and one after the current line, counting
        // only lines whose left edge is within ref of the previous line's and whose top is within
        // six refs of it.
        for (size_t j = from; j < to; ++j) {
            const OcrLine& l = lines[j];
            if (std::fabs(l.left - p.left) < ref && std::fabs(l.top - p.top) < 6.0f * ref)
                widest = std::max(widest, l.right - l.left);
        }
        // A previous line shorter than 78% of that width looks like a paragraph end. For example,
        // with a widest line of 500, a previous line of 380 is not full, because 380 < 390.
        const bool full = p.right - p.left >= 0.78f * widest;
        const bool marker = list_marker(c.text);
        const bool aligned =
            in_list ? std::fabs(c.left - list_left) < 0.65f * ref : std::fabs(c.left - p.left) < 0.65f * ref;

        if (continues && full && !marker && aligned) {
            join_fragments(out, c.text);
        } else {
            // Breaks are tried in this order: a large gap or a size jump gives a blank line; a new
            // marker, an open list or a broken flow gives a single line break; a short previous
            // line gives a blank line; anything else, such as misalignment, gives a single line
            // break.
            if (gap >= 0.85f * ref || ratio > 1.5f) out += "\n\n";
            else if (marker || in_list || !continues) out += "\n";
            else if (!full) out += "\n\n";
            else out += "\n";
            out += c.text;
            // Any break closes the list context. It reopens just below when the new line is itself
            // an item.
            in_list = false;
        }
        if (marker) {
            in_list = true;
            list_left = c.text_left;
        }
    }
    return out;
}

}  // namespace quilmark::platform::ocr_layout

#pragma once
// UTF-8 helpers for texts that come from outside (files, child processes).
#include <cstddef>
#include <string>
#include <string_view>

namespace quilmark::text {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, as a lossy decoder does.
std::string lossy_utf8(std::string_view bytes);
// The first n characters (code points) of a valid UTF-8 text.
std::string first_chars(std::string_view utf8, size_t n);
// Removes Unicode White_Space from both ends of a valid UTF-8 text.
std::string trim(std::string_view utf8);
// Decodes one code point at s[i], advancing i; returns U+FFFD for bad input.
char32_t next_code_point(std::string_view s, size_t& i);
bool is_white_space(char32_t c);
void append_utf8(std::string& out, char32_t c);
// Whether the text can be an HTTP header's value: no control characters but
// tab (a CR or LF would end the header and start another).
bool fits_in_header(std::string_view value);

}  // namespace quilmark::text

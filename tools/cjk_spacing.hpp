#pragma once
#include <string>

namespace quilmark::mac_tools {

// Whether a code point is a Chinese, Japanese or Korean character or one of
// their punctuation marks.
bool is_cjk(char32_t c);

// The recogniser separates every CJK character with a space; this removes the
// white space that sits between two CJK characters and keeps all other text.
std::string remove_cjk_spaces(const std::string& utf8);

}  // namespace quilmark::mac_tools

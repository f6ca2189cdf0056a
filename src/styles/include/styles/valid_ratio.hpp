#pragma once
#include <string_view>

namespace quilmark::styles {

// True exactly for "auto", "1:1", "4:3", "3:4", "16:9" and "9:16".
bool valid_ratio(std::string_view ratio);

}  // namespace quilmark::styles

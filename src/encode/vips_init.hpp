#pragma once
#include <string>

namespace quilmark::encode::detail {
// Starts libvips once per process; false when it cannot start.
bool ensure_vips();
// Takes the library's pending error text (or `fallback`) and clears it.
std::string vips_error_text(const char* fallback);
}  // namespace quilmark::encode::detail

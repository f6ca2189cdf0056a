#pragma once
#include <nlohmann/json.hpp>

#include "tool_error.hpp"

namespace quilmark::mac_tools {

// Prints one value as compact JSON with sorted keys on standard output, then a
// single newline byte.
Outcome<void> output(const nlohmann::json& value);

}  // namespace quilmark::mac_tools

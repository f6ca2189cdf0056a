#pragma once
// How an argument error names the JSON value it got instead of the one it
// expected: its type, and the value itself for scalars.
#include <nlohmann/json.hpp>

#include <string>

namespace quilmark {

// A string that is not UTF-8 is shown with U+FFFD, never thrown on.
std::string describe_json(const nlohmann::json& v);

}  // namespace quilmark

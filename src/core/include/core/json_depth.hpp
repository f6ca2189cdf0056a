#pragma once
// How deep a JSON text nests, read from its bytes before anything parses it.
// The JSON readers copy, print and walk values by recursion, so a text nested
// a few hundred thousand levels deep overruns the stack; a text that nests
// deeper than any real request is refused while it is still bytes.
#include <cstddef>
#include <string_view>

namespace quilmark::json_depth {

// Deeper than any request a page sends (an export's marks sit 5 levels down)
// and far shallower than what the readers' recursion can bear.
inline constexpr size_t kMaxRequestDepth = 64;

// Whether the text opens more than `limit` arrays and objects inside one
// another. Brackets inside strings (escapes included) do not count; the text
// need not be valid JSON.
bool nests_deeper_than(std::string_view json_text, size_t limit = kMaxRequestDepth);

}  // namespace quilmark::json_depth

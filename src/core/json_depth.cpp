/*
 * Tells whether JSON text opens more nested arrays or objects than a limit, by counting brackets
 * outside string literals without parsing, so too deep text can be turned away cheaply.
 */
#include "core/json_depth.hpp"

namespace quilmark::json_depth {

bool nests_deeper_than(std::string_view json_text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : json_text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // Example with limit 2: in [[[ the third bracket makes depth 3 and returns true at
                // once.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace quilmark::json_depth

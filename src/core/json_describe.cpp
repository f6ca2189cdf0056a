/*
 * Names a JSON value's kind for messages, quoting the value itself for scalars and leaving arrays
 * and objects unprinted.
 */
#include "core/json_describe.hpp"

namespace quilmark {

using nlohmann::json;

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        // Dumped with the replace handler, so invalid UTF-8 in the string becomes U+FFFD instead
        // of making dump throw.
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace quilmark

/*
 * Turns the program's own error codes into failures with readable descriptions.
 */
#include "tool_error.hpp"

namespace quilmark::mac_tools {

ToolFailure native_tool_error(NativeToolError code) {
    switch (code) {
    case NativeToolError::NoVideo:
        return {"Recording segment has no video"};
    case NativeToolError::ExportTimeout:
        return {"Video export timed out"};
    case NativeToolError::InvalidArguments:
        return {"Invalid native tool arguments"};
    default:
        break;
    }
    // Codes without their own text, for example ExportFailed, get the generic description with
    // their number, "(Quilmark error 6.)".
    return {"The operation couldn\u2019t be completed. (Quilmark error " +
            std::to_string(static_cast<int>(code)) + ".)"};
}

}  // namespace quilmark::mac_tools

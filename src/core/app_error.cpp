/*
 * Renders AppError values as text. display gives the message shown to the pages, debug a
 * variant-style diagnostic, and to_json the display text quoted as a JSON string. Both debug and
 * to_json rely on append_json_string for quoting and escaping.
 */
#include "core/app_error.hpp"

namespace quilmark {

namespace {
void append_json_string(std::string& out, const std::string& s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Unsigned, so bytes above 0x7f compare as large values and are never taken for control bytes.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}
}  // namespace

AppError AppError::io(std::error_code code, std::string text) {
    AppError e(Kind::Io, {});
    e.io_code_ = code;
    // An empty text falls back to the system message of the code.
    e.payload_ = text.empty() ? code.message() : std::move(text);
    return e;
}

// Msg shows its payload bare, LoginRequired and Unsupported ignore it, and the other kinds put a
// prefix before it.
std::string AppError::display() const {
    switch (kind_) {
        case Kind::Msg: return payload_;
        case Kind::LoginRequired: return "请先在设置的账户页登录，再使用 AI 整理";
        case Kind::UnknownSession: return "sesión desconocida: " + payload_;
        case Kind::Unsupported: return "This feature is not available on this platform";
        case Kind::Io: return "error de entrada/salida: " + payload_;
        case Kind::Framework: return std::string("error de ") + kShellName + ": " + payload_;
        case Kind::Image: return "error de imagen: " + payload_;
        case Kind::Json: return "error de JSON: " + payload_;
    }
    // Reached only for a kind value outside the enumerators.
    return payload_;
}

std::string AppError::debug() const {
    std::string quoted;
    // The payload is quoted for every kind, including those whose output does not show it.
    append_json_string(quoted, payload_);
    switch (kind_) {
        case Kind::Msg: return "Msg(" + quoted + ")";
        case Kind::LoginRequired: return "LoginRequired";
        case Kind::UnknownSession: return "UnknownSession(" + quoted + ")";
        case Kind::Unsupported: return "Unsupported";
        case Kind::Io: return "Io(" + quoted + ")";
        case Kind::Framework: return "Framework(" + quoted + ")";
        case Kind::Image: return "Image(" + quoted + ")";
        case Kind::Json: return "Json(" + quoted + ")";
    }
    return "?";
}

std::string AppError::to_json() const {
    std::string out;
    append_json_string(out, display());
    return out;
}

}  // namespace quilmark

#pragma once
// The one error type of the command layer. Errors are values: every fallible
// operation returns Result<T>, whose failure is an AppError.
#include <string>
#include <system_error>
#include <variant>

namespace quilmark {

// An input/output error: a system error code, optionally with its own text
// (for errors made by us, such as "Native helper timed out").
struct IoError {
    std::error_code code;
    std::string text;  // when empty the code's own message is shown
    std::string display() const { return text.empty() ? code.message() : text; }
};

class AppError {
public:
    enum class Kind { Msg, LoginRequired, UnknownSession, Unsupported, Io, Framework, Image, Json };

    static AppError msg(std::string text) { return AppError(Kind::Msg, std::move(text)); }
    static AppError login_required() { return AppError(Kind::LoginRequired, {}); }
    static AppError unknown_session(std::string id) { return AppError(Kind::UnknownSession, std::move(id)); }
    static AppError unsupported() { return AppError(Kind::Unsupported, {}); }
    static AppError io(std::error_code code, std::string text = {});
    static AppError io_errno(int err, std::string text = {}) {
        return io(std::error_code(err, std::generic_category()), std::move(text));
    }
    static AppError framework(std::string text) { return AppError(Kind::Framework, std::move(text)); }
    static AppError image(std::string text) { return AppError(Kind::Image, std::move(text)); }
    static AppError json(std::string text) { return AppError(Kind::Json, std::move(text)); }

    Kind kind() const { return kind_; }
    // The payload: the message, session id, or the wrapped error's own text.
    const std::string& payload() const { return payload_; }
    const std::error_code& io_code() const { return io_code_; }

    // The text the pages receive.
    std::string display() const;
    // Diagnostics only: "Variant(payload)" or the unit variant's name.
    std::string debug() const;
    // JSON string holding the display text (what a failing command answers).
    std::string to_json() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind k, std::string p) : kind_(k), payload_(std::move(p)) {}
    Kind kind_;
    std::string payload_;
    std::error_code io_code_;
};

// Name of the web-view shell inside Framework error texts.
inline constexpr const char* kShellName = "GTK";

}  // namespace quilmark

/*
 * Pins the text each AppError constructor displays, its JSON string form and its debug form. It
 * also checks how Result and Status carry either a value or an error, and how QM_TRY passes an
 * error out of a function early.
 */
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/result.hpp"

using quilmark::AppError;

TEST(AppError, DisplayTexts) {
    struct Case { AppError error; std::string text; };
    const Case cases[] = {
        {AppError::msg(""), ""},
        {AppError::msg("hola"), "hola"},
        {AppError::login_required(), "请先在设置的账户页登录，再使用 AI 整理"},
        {AppError::unknown_session("abc"), "sesión desconocida: abc"},
        {AppError::unsupported(), "This feature is not available on this platform"},
        {AppError::io(std::make_error_code(std::errc::timed_out), "Native helper timed out"),
         "error de entrada/salida: Native helper timed out"},
        {AppError::io_errno(ENOENT), "error de entrada/salida: No such file or directory"},
        {AppError::image("bad header"), "error de imagen: bad header"},
        {AppError::json("unexpected end"), "error de JSON: unexpected end"},
        {AppError::framework("no window"), "error de GTK: no window"},
    };
    // Each error's display text must match exactly. Io errors add a prefix to their message, and
    // io_errno adds the same prefix to the system's text for the errno value.
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(AppError, SerialisesAsJsonStringOfItsDisplayText) {
    EXPECT_EQ(AppError::msg("").to_json(), "\"\"");
    EXPECT_EQ(AppError::msg("a \"b\"\n\x01").to_json(), "\"a \\\"b\\\"\\n\\u0001\"");
    EXPECT_EQ(AppError::unknown_session("x").to_json(), "\"sesión desconocida: x\"");
}

TEST(AppError, DebugFormNamesTheVariant) {
    EXPECT_EQ(AppError::unsupported().debug(), "Unsupported");
    EXPECT_EQ(AppError::msg("x").debug(), "Msg(\"x\")");
    // io_code maps the errno EACCES onto std::errc::permission_denied.
    EXPECT_EQ(AppError::io_errno(EACCES).io_code(), std::errc::permission_denied);
}

TEST(Result, CarriesValueOrError) {
    quilmark::Result<int> ok = 3;
    quilmark::Result<int> bad = AppError::msg("no");
    EXPECT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "no");
    auto f = [](bool fail) -> quilmark::Status {
        // When the Status holds an error, QM_TRY returns it from f at once, so f(true) never
        // reaches the final return.
        QM_TRY(fail ? quilmark::Status(AppError::msg("inner")) : quilmark::Status());
        return {};
    };
    EXPECT_TRUE(f(false));
    EXPECT_EQ(f(true).error().display(), "inner");
}

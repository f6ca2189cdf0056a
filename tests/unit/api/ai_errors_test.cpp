// The texts of refused AI requests.
#include <gtest/gtest.h>

#include "api/ai_errors.hpp"
#include "core/json_reader.hpp"

namespace quilmark::ai_tasks {
namespace {

// The body changes the text only where its code belongs to that status: credits_exhausted with
// 402, job_already_processing with 409. Any other code, a number as code or a body that is not
// JSON gives the general text carrying the status.
TEST(AiErrors, SubmissionMessagesByStatusAndCode) {
    const std::string credits = R"({"error":{"code":"credits_exhausted"}})";
    const std::string busy = R"({"error":{"code":"job_already_processing"}})";
    const struct {
        long status;
        std::string body;
        std::string text;
    } cases[] = {
        {401, "", "登录已失效，请退出后重新登录（HTTP 401）"},
        {402, credits, "今日免费额度和永久额度已用完，请购买额度或明天再试（HTTP 402）"},
        {402, "", "AI 服务暂时无法接收任务，请稍后重试（HTTP 402）"},
        {402, R"({"error":{"code":"other"}})", "AI 服务暂时无法接收任务，请稍后重试（HTTP 402）"},
        {402, R"({"error":{"code":7}})", "AI 服务暂时无法接收任务，请稍后重试（HTTP 402）"},
        {403, credits, "当前账号无权提交此任务（HTTP 403）"},
        {404, "", "服务器找不到此任务，请重新截图提交（HTTP 404）"},
        {409, busy, "服务端提示任务仍在处理中，请稍后继续（HTTP 409）"},
        {409, "not json", "AI 服务暂时无法接收任务，请稍后重试（HTTP 409）"},
        {413, "", "截图文件过大，请缩小截图范围后重试（HTTP 413）"},
        {422, "", "提交参数不匹配，请更新客户端后重试（HTTP 422）"},
        {429, "", "提交过于频繁，请稍后重试（HTTP 429）"},
        {503, busy, "AI 服务暂不可用，请稍后重试（HTTP 503）"},
        {500, credits, "AI 服务暂时无法接收任务，请稍后重试（HTTP 500）"},
    };
    // The streamed status and body name the row that failed.
    for (const auto& c : cases) EXPECT_EQ(submission_error_message(c.status, c.body), c.text) << c.status << c.body;
}

TEST(AiErrors, SubmissionErrorCodes) {
    // Extra members, and repeated keys inside an unrelated array, do not stop the code being read.
    EXPECT_EQ(read_submission_error_code(R"({"error":{"code":"credits_exhausted","x":1},"y":[{"a":1,"a":2}]})"),
              "credits_exhausted");
    // An empty or non-JSON body, an array, a null or empty error, a numeric code, a repeated code
    // or a repeated error member each yield no code.
    for (const char* body : {"", "nope", "[]", R"({"error":null})", R"({"error":{}})", R"({"error":{"code":7}})",
                             R"({"error":{"code":"a","code":"b"}})", R"({"error":{"code":"a"},"error":{"code":"a"}})"}) {
        EXPECT_EQ(read_submission_error_code(body), std::nullopt) << body;
    }
    // A code read twice counts as none: the general text.
    EXPECT_EQ(submission_error_message(402, R"({"error":{"code":"x","code":"credits_exhausted"}})"),
              "AI 服务暂时无法接收任务，请稍后重试（HTTP 402）");
}

// Wide, deep and repeated bodies, each read once through the shared JSON
// reader (the one that stays linear however a body is shaped).
TEST(AiErrors, WideDeepAndRepeatedBodiesThroughTheSharedReader) {
    // 20000 extra members named k0 to k19999, each holding an empty object.
    std::string members;
    for (int i = 0; i < 20000; ++i) members += ",\"k" + std::to_string(i) + "\":{}";
    // A list of 100001 empty objects.
    std::string empties = "{}";
    for (int i = 0; i < 100000; ++i) empties += ",{}";
    // Arrays nested 50000 deep.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const struct {
        std::string body;
        std::optional<std::string> code;
    } cases[] = {
        {R"({"error":{"code":"c")" + members + "}}", "c"},
        {R"({"error":{"code":"c")" + members + R"(,"code":"c"}})", std::nullopt},
        {R"({"error":{"code":"c"})" + members + R"(,"k0":1})", std::nullopt},
        {R"({"error":{"code":"c"},"list":[)" + empties + "]}", "c"},
        {"[" + empties + "]", std::nullopt},
        {R"({"error":{"code":"c","more":)" + deep + "}}", "c"},  // no depth limit here
        {R"({"x":{"error":{"code":"a","code":"b"},"k":1,"k":2},"error":{"code":"c"}})", "c"},  // not records
        {R"({"error":{"code":"c"}} {)", std::nullopt},
    };
    // From the rows: a repeated key at the root or inside error, such as k0 given twice, voids the
    // code, as does text after the body; repeats inside other values do not.
    for (const auto& c : cases) {
        // The counter is kept per thread, so reads on other threads cannot move it between the two
        // checks.
        const size_t before = json_reader::texts_read_on_this_thread();
        EXPECT_EQ(read_submission_error_code(c.body), c.code) << c.body.substr(0, 60);
        EXPECT_EQ(json_reader::texts_read_on_this_thread(), before + 1);
    }
}

// auth_network and auth_rate_limit share one text; auth_storage and auth_expired have their own.
// An I/O errno or a free message comes back unchanged.
TEST(AiErrors, IdentityFailuresAsTheTaskShowsThem) {
    EXPECT_EQ(authorization_error(AppError::msg("auth_network")).display(), "暂时无法验证登录，请检查网络后继续处理");
    EXPECT_EQ(authorization_error(AppError::msg("auth_rate_limit")).display(), "暂时无法验证登录，请检查网络后继续处理");
    EXPECT_EQ(authorization_error(AppError::msg("auth_storage")).display(),
              "无法访问系统钥匙串，请重新登录后继续处理");
    EXPECT_EQ(authorization_error(AppError::msg("auth_expired")).display(), "登录状态验证失败，请重新登录");
    const AppError other = AppError::io_errno(5);
    EXPECT_EQ(authorization_error(other), other);
    EXPECT_EQ(authorization_error(AppError::msg("请先在设置的账户页登录，再使用 AI 整理")).display(),
              "请先在设置的账户页登录，再使用 AI 整理");
}

// A transport error gives the download-failure text, a response marked too_large gives the
// too-large text, otherwise the body is returned.
TEST(AiErrors, CappedBodies) {
    EXPECT_EQ(read_body_capped(AppError::msg("timeout")).error().display(), "无法下载 AI 整理结果");
    api::Response big;
    big.too_large = true;
    EXPECT_EQ(read_body_capped(big).error().display(), "AI 整理结果文件过大");
    api::Response fits;
    fits.body = "x";
    EXPECT_EQ(*read_body_capped(fits), "x");
}

}  // namespace
}  // namespace quilmark::ai_tasks

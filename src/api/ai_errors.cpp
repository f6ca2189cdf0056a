/*
 * Turns refused or failed AI requests into the texts users see. A submission's error code is read
 * from {"error":{"code":...}} with json_reader, refusing repeated members in the root and its
 * "error" object. The code and the HTTP status together choose a message ending in the status.
 * Capped body reads and identity failures get their own fixed texts.
 */
#include "api/ai_errors.hpp"

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace quilmark::ai_tasks {

std::optional<std::string> read_submission_error_code(std::string_view body) {
    // The two records are the document's object and the object under its
    // "error"; a repeated member in either makes the body no record.
    constexpr json_reader::Class kRecord = 1;
    json_reader::Rules rules;
    rules.classify = [](const json_reader::Opening& at) {
        // Only the object under the root's own "error" member is a record; an "error" nested
        // deeper stays plain.
        const bool record = at.object && (at.at_root || (at.depth == 1 && at.in_object && at.key == "error"));
        return record ? kRecord : json_reader::kPlain;
    };
    rules.repeats = [](json_reader::Class object, std::string_view) {
        return object == kRecord ? json_reader::Repeats::Refused : json_reader::Repeats::Allowed;
    };
    auto read = json_reader::read(body, rules);
    const nlohmann::json& v = read.value;
    // `!read` is tested first, so the value is only inspected after a successful read.
    if (!read || !v.is_object()) return std::nullopt;
    auto e = v.find("error");
    if (e == v.end() || !e->is_object()) return std::nullopt;
    auto c = e->find("code");
    if (c == e->end() || !c->is_string()) return std::nullopt;
    return c->get<std::string>();
}

Result<std::string> read_body_capped(Result<api::Response> response) {
    // Any transport failure gives the same text; the original error is not passed on.
    if (!response) return AppError::msg("无法下载 AI 整理结果");
    // A body that passed its cap is refused, so a cut body is never returned.
    if (response->too_large) return AppError::msg("AI 整理结果文件过大");
    return std::move(response->body);
}

std::string submission_error_message(long status, std::string_view body) {
    // No code gives "", which matches none of the special cases below.
    const std::string code = read_submission_error_code(body).value_or("");
    std::string text;
    switch (status) {
        case 401: text = "登录已失效，请退出后重新登录"; break;
        case 402:
            // 402 and 409 read the code; any other code falls back to the generic text.
            text = code == "credits_exhausted" ? "今日免费额度和永久额度已用完，请购买额度或明天再试"
                                               : "AI 服务暂时无法接收任务，请稍后重试";
            break;
        case 403: text = "当前账号无权提交此任务"; break;
        case 404: text = "服务器找不到此任务，请重新截图提交"; break;
        case 409:
            text = code == "job_already_processing" ? "服务端提示任务仍在处理中，请稍后继续"
                                                    : "AI 服务暂时无法接收任务，请稍后重试";
            break;
        case 413: text = "截图文件过大，请缩小截图范围后重试"; break;
        case 422: text = "提交参数不匹配，请更新客户端后重试"; break;
        case 429: text = "提交过于频繁，请稍后重试"; break;
        case 503: text = "AI 服务暂不可用，请稍后重试"; break;
        default: text = "AI 服务暂时无法接收任务，请稍后重试"; break;
    }
    // For example, 429 gives "提交过于频繁，请稍后重试（HTTP 429）", and 500 gives the generic text with "（HTTP
    // 500）".
    return text + "（HTTP " + std::to_string(status) + "）";
}

AppError authorization_error(const AppError& error) {
    const std::string text = error.display();
    // Matches the error's display text against identity codes.
    if (text == "auth_network" || text == "auth_rate_limit") {
        return AppError::msg("暂时无法验证登录，请检查网络后继续处理");
    }
    if (text == "auth_storage") return AppError::msg("无法访问系统钥匙串，请重新登录后继续处理");
    // rfind at position 0 is a prefix test: any other "auth_..." text asks to sign in again.
    if (text.rfind("auth_", 0) == 0) return AppError::msg("登录状态验证失败，请重新登录");
    // Errors from outside identity are passed through unchanged.
    return error;
}

}  // namespace quilmark::ai_tasks

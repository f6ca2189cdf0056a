#include "api/ai_errors.hpp"

#include <nlohmann/json.hpp>

namespace quilmark::ai_tasks {

Result<std::string> read_body_capped(Result<api::Response> response) {
    if (!response) return AppError::msg("无法下载 AI 整理结果");
    if (response->too_large) return AppError::msg("AI 整理结果文件过大");
    return std::move(response->body);
}

std::string submission_error_message(long status, std::string_view body) {
    std::string code;
    auto v = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!v.is_discarded() && v.is_object()) {
        auto e = v.find("error");
        if (e != v.end() && e->is_object()) {
            auto c = e->find("code");
            if (c != e->end() && c->is_string()) code = c->get<std::string>();
        }
    }
    std::string text;
    switch (status) {
        case 401: text = "登录已失效，请退出后重新登录"; break;
        case 402:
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
    return text + "（HTTP " + std::to_string(status) + "）";
}

AppError authorization_error(const AppError& error) {
    const std::string text = error.display();
    if (text == "auth_network" || text == "auth_rate_limit") {
        return AppError::msg("暂时无法验证登录，请检查网络后继续处理");
    }
    if (text == "auth_storage") return AppError::msg("无法访问系统钥匙串，请重新登录后继续处理");
    if (text.rfind("auth_", 0) == 0) return AppError::msg("登录状态验证失败，请重新登录");
    return error;
}

}  // namespace quilmark::ai_tasks

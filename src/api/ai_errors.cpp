#include "api/ai_errors.hpp"

#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace quilmark::ai_tasks {

std::optional<std::string> read_submission_error_code(std::string_view body) {
    using json = nlohmann::json;
    // The two records are the document's object and the object under its
    // "error"; a repeated member in either makes the body no record.
    struct Frame {
        bool record = false;
        std::string last_key;
        std::unordered_set<std::string> seen;  // records only
    };
    std::vector<Frame> stack;
    bool repeated = false;
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
            const bool record = event == E::object_start &&
                                (stack.empty() || (depth == 1 && stack.size() == 1 && stack[0].last_key == "error"));
            stack.push_back({record, {}, {}});
        } else if ((event == E::object_end || event == E::array_end) && !stack.empty()) {
            stack.pop_back();
        } else if (event == E::key && !stack.empty()) {
            Frame& f = stack.back();
            f.last_key = parsed.get<std::string>();
            if (f.record && !f.seen.insert(f.last_key).second) repeated = true;
        }
        return true;
    };
    json v = json::parse(body.begin(), body.end(), check, false);
    if (v.is_discarded() || repeated || !v.is_object()) return std::nullopt;
    auto e = v.find("error");
    if (e == v.end() || !e->is_object()) return std::nullopt;
    auto c = e->find("code");
    if (c == e->end() || !c->is_string()) return std::nullopt;
    return c->get<std::string>();
}

Result<std::string> read_body_capped(Result<api::Response> response) {
    if (!response) return AppError::msg("无法下载 AI 整理结果");
    if (response->too_large) return AppError::msg("AI 整理结果文件过大");
    return std::move(response->body);
}

std::string submission_error_message(long status, std::string_view body) {
    const std::string code = read_submission_error_code(body).value_or("");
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

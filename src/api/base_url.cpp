/*
 * Picks the service base URL: the trimmed environment value when it is valid UTF-8 and not blank,
 * else the trimmed built-in endpoint. Trailing slashes are then dropped and
 * acceptable_service_base() has to accept the result.
 */
#include <cstdlib>

#include "api/api.hpp"
#include "api/url.hpp"
#include "core/text.hpp"

namespace quilmark::api {

Result<std::string> service_base_url_from(std::optional<std::string_view> env_value, std::string_view built_in) {
    std::string candidate;
    // An environment value that is not valid UTF-8 counts as unset, falling back to the built-in
    // endpoint rather than failing.
    if (env_value && text::is_valid_utf8(*env_value)) candidate = text::trim(*env_value);
    if (candidate.empty()) {
        candidate = text::is_valid_utf8(built_in) ? text::trim(built_in) : std::string();
        if (candidate.empty()) return AppError::msg("AI 整理尚未配置");
    }
    std::string base = without_trailing_slashes(candidate);
    // A configured but unacceptable value is an error; it does not fall back to the built-in
    // endpoint.
    if (!acceptable_service_base(base)) return AppError::msg("AI 服务配置无效");
    return base;
}

Result<std::string> service_base_url() {
    const char* env = std::getenv("QUILMARK_AI_SERVICE_URL");
    std::optional<std::string_view> value;
    if (env) value = std::string_view(env);
    return service_base_url_from(value, QUILMARK_AI_SERVICE_ENDPOINT);
}

}  // namespace quilmark::api

#pragma once
// Where the hosted authentication service is: build settings
// (QUILMARK_AUTH_BASE_URL, QUILMARK_AUTH_PROJECT_REF,
// QUILMARK_AUTH_PUBLISHABLE_KEY), each overridable by an environment
// variable of the same name. A URL is accepted only for https, or plain http
// on 127.0.0.1 or localhost, after parsing it.
#include <functional>
#include <optional>
#include <string>

namespace quilmark::auth {

struct Config {
    std::string base_url;  // no trailing "/"; empty = no service
    std::string project_ref;
    std::string publishable_key;
    // All three are set: sign-in is possible.
    bool configured() const { return !base_url.empty() && !project_ref.empty() && !publishable_key.empty(); }
};

// Whether the URL parses and is https, or http on 127.0.0.1/localhost.
bool acceptable_base_url(const std::string& url);

// The build settings with the environment's overrides; an override that is
// not acceptable is ignored (and so is a built-in one).
Config load_config(const std::function<std::optional<std::string>(const char*)>& getenv_fn);
Config load_config();

// The answer of every account command when no service is configured.
inline constexpr const char* kUnavailable = "auth_unavailable";

}  // namespace quilmark::auth

#pragma once
// One blocking HTTPS request on its own libcurl handle: redirects are not
// followed, certificates are checked, nothing is printed.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quilmark::auth {

// The largest reply body read: the service's replies are a few KiB.
inline constexpr size_t kMaxReplyBytes = size_t(1) << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
    long connect_timeout_s = 8;
    long total_timeout_s = 20;
    size_t body_cap = kMaxReplyBytes;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// No value when the handle cannot be made or the request cannot be sent,
// times out or fails its TLS checks, when a header holds a control character
// (a token with a line break would add headers of its own; nothing is sent),
// or when the reply's body grows past `body_cap` (the transfer stops there).
// The caller answers "auth_network".
std::optional<HttpResponse> perform(const HttpRequest& request);

// The hosted service's request: base URL + path, the apikey header, a JSON
// body with its content type, and the bearer token when given. Hosted-auth
// timeouts (8 s / 20 s) unless changed.
HttpRequest service_request(const std::string& method, const std::string& base_url, const std::string& path,
                            const std::string& api_key, const std::optional<std::string>& json_body,
                            const std::optional<std::string>& bearer);

// The status rule where the caller reads the body itself: none for 2xx,
// "auth_rate_limit" for 429, "auth_network" for 500-599, else the fallback.
std::optional<std::string> check_status(long status, const std::string& fallback);

}  // namespace quilmark::auth

#pragma once
// URLs read as URLs (scheme, user info, host, port, path, query, fragment),
// never compared as text prefixes.
#include <optional>
#include <string>
#include <string_view>

namespace quilmark::api {

struct UrlParts {
    std::string scheme;  // lower case as the parser gives it
    std::string user;
    std::string password;
    bool has_user = false;      // a user name was given (even an empty one)
    bool has_password = false;  // a password was given (even an empty one)
    std::string host;           // "[::1]" for IPv6 literals
    std::optional<std::string> port;  // only when written in the URL
    std::string path;                 // "/" when the URL has none
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Parses an absolute URL; absent when it is not one.
std::optional<UrlParts> parse_url(std::string_view url);

// The checks of the service base URL (after trimming and dropping trailing
// "/"): "https://" with a host, or "http://" on 127.0.0.1 or localhost with an
// explicit port; schemes compared case-sensitively; no user info, query or
// fragment. A path prefix is allowed.
bool acceptable_service_base(std::string_view base);

// The checks of the telemetry override: http, host exactly "localhost",
// "127.0.0.1" or "[::1]", no user name or password, path "/", no query or
// fragment; any port.
bool acceptable_telemetry_override(std::string_view url);

// Drops every trailing "/".
std::string without_trailing_slashes(std::string_view text);

}  // namespace quilmark::api

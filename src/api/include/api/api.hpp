#pragma once
// The maker's service: its base URL, the identity headers and one blocking
// HTTP request with the caller's time limits, no redirects and a body cap.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace quilmark::api {

// QUILMARK_AI_SERVICE_URL when set and not blank (trimmed), else the built-in
// endpoint; trailing "/" dropped; checked by acceptable_service_base().
// Errors: "AI 整理尚未配置" (nothing configured), "AI 服务配置无效".
Result<std::string> service_base_url();
// The same rules applied to given texts (the environment value may be absent).
Result<std::string> service_base_url_from(std::optional<std::string_view> env_value, std::string_view built_in);

// One part of a multipart/form-data body: a text field, or a file when
// `file_name` is set.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When not empty the request is a POST of these parts as
    // multipart/form-data, in this order (`body` is then not sent).
    std::vector<FormPart> form;
    long connect_timeout_ms = 0;  // 0: the library's default
    long total_timeout_ms = 0;    // 0: none
    size_t body_cap = 0;          // largest body accepted
    // The largest body of an answer whose status is outside 200-299, when
    // that is to be smaller than `body_cap`: a refusal's text is short.
    std::optional<size_t> refused_body_cap;
    // Set when a header value could not be carried; send() then fails.
    std::optional<std::string> invalid;
};

struct Response {
    long status = 0;
    std::string body;
    bool too_large = false;  // more than body_cap bytes arrived; body is cut
};

// "Authorization: Bearer <token>".
Request with_bearer(Request request, std::string_view access_token);
// "X-Client-Id: <user id>"; a value with control characters marks the
// request invalid.
Request with_client_id(Request request, std::string_view user_id);

// One request; redirects are never followed (a 3xx is answered as is). The
// error is the transport's text when nothing could be sent or read.
Result<Response> send(const Request& request);
// The same; on failure `answered_status` is the status of an answer whose
// body could not be read to its end, or 0 when no answer came.
Result<Response> send(const Request& request, long& answered_status);

// Percent-encodes a query value (RFC 3986 unreserved kept).
std::string encode_query_value(std::string_view value);

}  // namespace quilmark::api

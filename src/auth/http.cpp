/*
 * Sends one HTTP request through libcurl's easy interface and returns the status and body. It
 * returns nothing when a header does not fit, the handle cannot be made or the transfer fails. The
 * body collects into a Sink capped at body_cap, and the transfer itself runs through
 * transfer::perform. service_request builds account-service requests with the key, an optional
 * JSON body and a bearer token. check_status maps a status code to an error key.
 */
#include "auth/http.hpp"

#include <curl/curl.h>

#include <mutex>

#include "core/text.hpp"
#include "transfer/transfer.hpp"

namespace quilmark::auth {

namespace {

struct Sink {
    std::string body;
    size_t cap = 0;
};

// Stops the transfer once the body would pass its cap.
size_t collect(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<Sink*>(out);
    const size_t n = size * count;
    // The body never exceeds cap, so the subtraction cannot wrap. Returning 0 makes libcurl abort
    // with a write error, and perform then returns nothing rather than a cut-off body. With cap
    // 10, 8 bytes held and a 3-byte chunk, the transfer stops.
    if (n > sink->cap - sink->body.size()) return 0;
    sink->body.append(data, n);
    return n;
}

void global_init() {
    static std::once_flag once;
    // call_once runs the global initialisation a single time across threads, before the first easy
    // handle is created.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<HttpResponse> perform(const HttpRequest& request) {
    // Headers are checked before any handle exists, so a refusal leaves nothing to free.
    for (const auto& h : request.headers)
        if (!text::fits_in_header(h)) return std::nullopt;
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    struct curl_slist* headers = nullptr;
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    HttpResponse response;
    Sink sink;
    sink.cap = request.body_cap;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Only http and https are permitted, and redirects are not followed, so a 3xx comes back as a
    // plain status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when requests run
    // off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.total_timeout_s);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The body is read while the request runs: it stays in `request`.
        static const char empty[] = "";
        // The size is set explicitly, so libcurl does not measure the body with strlen. With no
        // body, the size is 0 and the static empty string stands in.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, request.body ? long(request.body->size()) : 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : empty);
    }
    CURLcode rc = transfer::perform(curl);
    // The status is read only after a successful transfer; otherwise it keeps its default.
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    response.body = std::move(sink.body);
    return response;
}

HttpRequest service_request(const std::string& method, const std::string& base_url, const std::string& path,
                            const std::string& api_key, const std::optional<std::string>& json_body,
                            const std::optional<std::string>& bearer) {
    HttpRequest r;
    r.method = method;
    // The URL is plain concatenation, so path must start with "/". load_config has already removed
    // the base URL's trailing slashes.
    r.url = base_url + path;
    r.headers.push_back("apikey: " + api_key);
    if (json_body) {
        r.headers.push_back("Content-Type: application/json");
        r.body = json_body;
    }
    if (bearer) r.headers.push_back("Authorization: Bearer " + *bearer);
    // Without a body a POST still sends an empty one.
    r.headers.push_back("Expect:");
    return r;
}

// 2xx gives no error, 429 gives "auth_rate_limit" and 500 through 599 give "auth_network".
// Anything else, such as 404 or 302, gives the caller's fallback.
std::optional<std::string> check_status(long status, const std::string& fallback) {
    if (status >= 200 && status < 300) return std::nullopt;
    if (status == 429) return std::string("auth_rate_limit");
    if (status >= 500 && status <= 599) return std::string("auth_network");
    return fallback;
}

}  // namespace quilmark::auth

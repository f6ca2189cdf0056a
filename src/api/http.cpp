/*
 * Sends one blocking HTTP request through libcurl, creating a fresh easy handle per call. send
 * sets the URL, turns redirects off, allows only http and https, and applies the caller's
 * timeouts, headers and body (multipart form, POST fields or a custom method). It runs the handle
 * through transfer::perform. Bytes go into a Sink whose on_data callback enforces the body cap and
 * picks the smaller refusal cap once the status is known. An overflowing body ends the transfer
 * and comes back as a Response marked too_large, not as an error. The helpers add identity headers
 * and percent-encode query values.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "api/api.hpp"
#include "core/text.hpp"
#include "transfer/transfer.hpp"

namespace quilmark::api {

namespace {

void global_init() {
    static std::once_flag once;
    // call_once makes concurrent first callers run the library's global setup exactly once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    // Lets the callback read the response status.
    CURL* curl = nullptr;
    std::string body;
    size_t cap = 0;
    std::optional<size_t> refused_cap;
    // The cap is decided once, on the first chunk.
    bool cap_known = false;
    bool too_large = false;
};

// The cap is chosen by the status once the first bytes of the body come
// (the headers are in by then); the body never grows past it.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (!sink->cap_known) {
        sink->cap_known = true;
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // With cap 20971520, refused cap 16384 and status 404, the cap becomes 16384; a 200 keeps
        // the full cap. Status 0 also counts as outside 200-299.
        if (sink->refused_cap && (status < 200 || status > 299)) sink->cap = std::min(sink->cap, *sink->refused_cap);
    }
    // Keep at most cap + 1 bytes; one byte past the cap is enough to know.
    const size_t room = sink->cap + 1 - sink->body.size();
    if (n > room) {
        sink->body.append(data, room);
        sink->too_large = true;
        // Returning less than was given makes libcurl end the transfer with a write error; send
        // checks too_large before that error.
        return 0;  // stops the transfer
    }
    sink->body.append(data, n);
    // Reaches cap + 1 exactly: cap 10, body 8, chunk 3 gives 11 bytes.
    if (sink->body.size() > sink->cap) {
        sink->too_large = true;
        return 0;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The parts as libcurl's MIME body; none when a part is refused.
std::unique_ptr<curl_mime, MimeDeleter> build_form(CURL* c, const std::vector<FormPart>& parts) {
    // The unique_ptr frees the MIME tree on every early return.
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
    if (!mime) return nullptr;
    for (const FormPart& p : parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK) {
            return nullptr;
        }
        // A file name makes the part a file upload; a content type is set only when given.
        if (p.file_name && curl_mime_filename(part, p.file_name->c_str()) != CURLE_OK) return nullptr;
        if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK) return nullptr;
    }
    return mime;
}

}  // namespace

Request with_bearer(Request request, std::string_view access_token) {
    // The refusal is stored in the request, and send fails with it before any network use.
    if (!text::fits_in_header(access_token)) {
        request.invalid = "invalid header value";
        return request;
    }
    request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
    return request;
}

Request with_client_id(Request request, std::string_view user_id) {
    if (!text::fits_in_header(user_id)) {
        request.invalid = "invalid header value";
        return request;
    }
    request.headers.emplace_back("X-Client-Id", std::string(user_id));
    return request;
}

std::string encode_query_value(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Each byte outside the unreserved set becomes %XX in upper-case hex, so "a b/é" becomes
        // "a%20b%2F%C3%A9".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Result<Response> send(const Request& request) {
    long answered_status = 0;
    return send(request, answered_status);
}

Result<Response> send(const Request& request, long& answered_status) {
    // Cleared first, so every early failure reports 0.
    answered_status = 0;
    if (request.invalid) return AppError::msg(*request.invalid);
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return AppError::msg("HTTP client unavailable");
    CURL* c = curl.get();
    Sink sink;
    sink.curl = c;
    sink.cap = request.body_cap;
    sink.refused_cap = request.refused_body_cap;
    // Zeroed so that an empty buffer means libcurl wrote no text, and curl_easy_strerror is used
    // instead. It must live until perform returns.
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // A 3xx answer is returned to the caller as it is.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, as it must when requests run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // A limit of 0 or below is not set, leaving libcurl's default.
    if (request.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // The environment's proxy settings would send loopback traffic elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(list, line.c_str());
        // On failure curl_slist_append returns null and leaves the old list, so that list is freed
        // here.
        if (!next) {
            curl_slist_free_all(list);
            return AppError::msg("HTTP client unavailable");
        }
        list = next;
    }
    // No "Expect: 100-continue" pause before small bodies.
    list = curl_slist_append(list, "Expect:");
    // The list is owned from here on and freed on every return, after perform is done with it.
    headers.reset(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.form.empty()) {
        // The MIME tree stays owned by `mime` until perform has sent it.
        mime = build_form(c, request.form);
        if (!mime) return AppError::msg("the form could not be built");
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl reads the body in place; `request` outlives the transfer because it is held for
        // the whole call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        // For any other method, such as "PUT", the body is attached only when not empty.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    const CURLcode rc = transfer::perform(c);
    Response response;
    // The status is read even when the transfer failed.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // Checked before rc: the cap stop makes rc a write error, but it is reported as a Response
    // with the first cap + 1 bytes.
    if (sink.too_large) {
        response.too_large = true;
        response.body = std::move(sink.body);
        return response;
    }
    if (rc != CURLE_OK) {
        // The only place the status goes out: the status of an answer cut off mid-body, or 0 when
        // no answer came.
        answered_status = response.status;
        return AppError::msg(error[0] ? std::string(error) : curl_easy_strerror(rc));
    }
    response.body = std::move(sink.body);
    return response;
}

}  // namespace quilmark::api

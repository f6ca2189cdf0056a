// Reading, checking and answering the requests of the shell's URI schemes.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell_internal.hpp"

namespace quilmark::shell::detail {

namespace {

std::string origin_of(std::string_view uri) {
    // "app://localhost/x" -> "app://localhost"
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto path_start = uri.find('/', scheme_end + 3);
    return std::string(uri.substr(0, path_start));
}

}  // namespace

bool is_app_page(std::string_view uri) { return origin_of(uri) == kAppOrigin; }

// Only the text after the last dot counts, and case matters. "logo.PNG" and "README" both fall
// through to octet-stream. So does "dir.d/file", whose extension reads as "d/file".
std::string content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    if (ext == "mp4") return "video/mp4";
    if (ext == "txt" || ext == "md") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra) {
    // The body moves to the heap, and the GBytes frees it when its last reference drops. The bytes
    // therefore stay valid while WebKit reads the stream after this function returns.
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    // A null reason phrase lets WebKit use the standard text for the status.
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every response carries the app origin as its allowed CORS origin and is never cached.
    // Entries in `extra` are appended after these rather than replacing them.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    // After the request is finished, the three unrefs below drop only this function's own
    // references; WebKit keeps what it still needs.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string percent_decode(std::string_view s) {
    // The explicit end pointer means the view need not be NUL-terminated. Null (GLib could not
    // decode the input) becomes an empty string, which the page handler treats as not found.
    char* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
    if (!d) return {};
    std::string out(d);
    g_free(d);
    return out;
}

ParsedUri parse_uri(const char* uri) {
    ParsedUri p;
    // G_URI_FLAGS_ENCODED leaves percent-escapes in place, so callers decode the path or query
    // themselves with percent_decode. A URI GLib cannot parse yields all three fields empty, and
    // so does any absent component.
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!u) return p;
    if (g_uri_get_host(u)) p.host = g_uri_get_host(u);
    if (g_uri_get_path(u)) p.path = g_uri_get_path(u);
    if (g_uri_get_query(u)) p.query = g_uri_get_query(u);
    g_uri_unref(u);
    return p;
}

// Three checks must all pass: the request belongs to a view, that view currently shows an app
// page, and any Origin header names the app origin. A request with no Origin header, or no headers
// at all, passes on the first two checks alone.
bool request_from_app(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) return false;
    const char* page = webkit_web_view_get_uri(view);
    if (!page || !is_app_page(page)) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin && std::string_view(origin) != kAppOrigin) return false;
    }
    return true;
}

std::string read_body(WebKitURISchemeRequest* request) {
    std::string out;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return out;
    // The body is read in 64 KiB chunks on the calling thread. The loop stops at end of stream (0)
    // or at an error (-1); after an error, whatever was read so far is returned.
    char buf[65536];
    for (;;) {
        gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    g_object_unref(body);
    return out;
}

}  // namespace quilmark::shell::detail

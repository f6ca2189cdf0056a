/*
 * Splits absolute URLs into their parts with libcurl's URL API and checks two kinds of configured
 * URL against those parts. parse_url rejects control bytes and spaces before parsing, then copies
 * each part libcurl reports. A user or password counts as present even when empty, and a lone "?"
 * or "#" counts as an empty query or fragment. Both acceptance checks first test the scheme as
 * literal text and then require the parsed parts to agree, so a URL passes only when both readings
 * match.
 */
#include "api/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace quilmark::api {

namespace {

// The unique_ptr hands the handle to curl_url_cleanup on every return from parse_url, early ones
// included.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part, or absent when the URL has none.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* out = nullptr;
    // A missing part comes back as an error code, so any failure counts as absent. The string
    // libcurl allocated must be released with curl_free.
    if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    // NUL bytes and spaces never belong to a URL of ours.
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    const std::string text(url);
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse; the callers judge
    // the scheme themselves.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    UrlParts p;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    p.scheme = *scheme;
    p.host = *host;
    if (auto user = part(u.get(), CURLUPART_USER)) {
        p.has_user = true;
        p.user = *user;
    }
    if (auto pass = part(u.get(), CURLUPART_PASSWORD)) {
        p.has_password = true;
        p.password = *pass;
    }
    p.port = part(u.get(), CURLUPART_PORT);
    p.path = part(u.get(), CURLUPART_PATH).value_or("/");
    p.query = part(u.get(), CURLUPART_QUERY);
    p.fragment = part(u.get(), CURLUPART_FRAGMENT);
    // The parser ignores a lone "?" or "#"; they still make the URL more than
    // a base.
    if (!p.query && text.find('?') != std::string::npos) p.query = "";
    if (!p.fragment && text.find('#') != std::string::npos) p.fragment = "";
    return p;
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

bool acceptable_service_base(std::string_view base) {
    // The scheme as written, case-sensitively.
    const bool https = starts_with(base, "https://");
    const bool http = starts_with(base, "http://");
    if (!https && !http) return false;
    auto p = parse_url(base);
    if (!p) return false;
    if (p->has_user || p->has_password || p->query || p->fragment) return false;
    if (https) return p->scheme == "https";
    if (p->scheme != "http" || !p->port) return false;
    // The host exactly as written after "http://" (the parser would also
    // take 127.1 or LOCALHOST for these).
    const std::string_view rest = base.substr(7);
    const bool loopback_text = starts_with(rest, "127.0.0.1:") || starts_with(rest, "localhost:");
    return loopback_text && (p->host == "127.0.0.1" || p->host == "localhost");
}

bool acceptable_telemetry_override(std::string_view url) {
    if (!starts_with(url, "http://")) return false;
    auto p = parse_url(url);
    if (!p || p->scheme != "http") return false;
    if (p->host != "localhost" && p->host != "127.0.0.1" && p->host != "[::1]") return false;
    if (p->has_user || p->has_password) return false;
    if (p->path != "/" || p->query || p->fragment) return false;
    return true;
}

}  // namespace quilmark::api

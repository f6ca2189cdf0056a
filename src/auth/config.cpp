/*
 * Loads the account service settings. Each compiled-in macro value is replaced by its environment
 * variable when that variable is non-blank after trimming. The base URL is then stripped of
 * trailing slashes and cleared when acceptable_base_url refuses it. The environment lookup is a
 * parameter so it can be replaced; the overload without arguments reads the process environment.
 */
#include "auth/config.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#ifndef QUILMARK_AUTH_BASE_URL
#define QUILMARK_AUTH_BASE_URL ""
#endif
#ifndef QUILMARK_AUTH_PROJECT_REF
#define QUILMARK_AUTH_PROJECT_REF ""
#endif
#ifndef QUILMARK_AUTH_PUBLISHABLE_KEY
#define QUILMARK_AUTH_PUBLISHABLE_KEY ""
#endif

namespace quilmark::auth {

namespace {

std::string trim(std::string s) {
    // Only space, tab, line feed and carriage return count as blank.
    auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

bool acceptable_base_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto scheme = part(u, CURLUPART_SCHEME);
        auto host = part(u, CURLUPART_HOST);
        bool has_user = part(u, CURLUPART_USER).has_value();
        bool has_query = part(u, CURLUPART_QUERY).has_value();
        bool has_fragment = part(u, CURLUPART_FRAGMENT).has_value();
        if (scheme && host && !host->empty() && !has_user && !has_query && !has_fragment) {
            const std::string s = lower(*scheme);
            const std::string h = lower(*host);
            ok = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "localhost"));
        }
    }
    // The handle is freed on both paths, because ok is only ever set inside the branch.
    curl_url_cleanup(u);
    return ok;
}

Config load_config(const std::function<std::optional<std::string>(const char*)>& getenv_fn) {
    Config c;
    c.base_url = QUILMARK_AUTH_BASE_URL;
    c.project_ref = QUILMARK_AUTH_PROJECT_REF;
    c.publishable_key = QUILMARK_AUTH_PUBLISHABLE_KEY;
    if (auto v = getenv_fn("QUILMARK_AUTH_BASE_URL")) {
        std::string t = trim(*v);
        // A variable that is empty or only blanks keeps the compiled value rather than clearing
        // it.
        if (!t.empty()) c.base_url = t;
    }
    if (auto v = getenv_fn("QUILMARK_AUTH_PROJECT_REF")) {
        std::string t = trim(*v);
        if (!t.empty()) c.project_ref = t;
    }
    if (auto v = getenv_fn("QUILMARK_AUTH_PUBLISHABLE_KEY")) {
        std::string t = trim(*v);
        if (!t.empty()) c.publishable_key = t;
    }
    while (!c.base_url.empty() && c.base_url.back() == '/') c.base_url.pop_back();
    if (!c.base_url.empty() && !acceptable_base_url(c.base_url)) c.base_url.clear();
    return c;
}

Config load_config() {
    return load_config([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace quilmark::auth

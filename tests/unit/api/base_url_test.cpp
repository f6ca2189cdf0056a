// The service base URL and the telemetry override are read as URLs.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/url.hpp"

namespace quilmark::api {
namespace {

// One row holds both checks' answers for a single URL.
struct UrlCase {
    const char* url;
    bool service;    // accepted as the service base (after trailing "/" dropped)
    bool telemetry;  // accepted as the telemetry override
};

TEST(ServiceUrls, OneTableForBothChecks) {
    const UrlCase cases[] = {
        {"https://svc.example.com", true, false},
        {"https://svc.example.com:8443/api", true, false},
        {"http://127.0.0.1:8787", true, true},
        {"http://localhost:8787", true, true},
        {"http://127.0.0.1", false, true},  // no port: not a service base
        {"http://localhost", false, true},
        {"http://[::1]:8787", false, true},
        {"http://127.0.0.1:8787/api", true, false},  // a path prefix
        {"http://localhost:1@other.host", false, false},  // user info, host is other.host
        {"http://localhost:1@other.host/", false, false},
        {"https://user:pw@svc.example.com", false, false},
        {"http://user@127.0.0.1:8787/", false, false},
        {"http://127.0.0.1.evil.example:8787", false, false},  // look-alike hosts
        {"http://localhost.evil.example:8787", false, false},
        {"http://localhostx:8787", false, false},
        {"http://127.1:8787", false, true},  // the parser reads 127.1 as 127.0.0.1
        {"http://evil.example:8787", false, false},
        {"http://127.0.0.1:8787/?x=1", false, false},  // queries and fragments
        {"https://svc.example.com?x=1", false, false},
        {"https://svc.example.com#top", false, false},
        {"http://127.0.0.1:8787/#top", false, false},
        {"HTTPS://svc.example.com", false, false},  // schemes compared as written
        {"Http://127.0.0.1:8787", false, false},
        {"ftp://127.0.0.1:8787", false, false},
        {"https://", false, false},
        {"127.0.0.1:8787", false, false},
        {"https://svc .example.com", false, false},
    };
    for (const auto& c : cases) {
        // The service check sees each URL with its trailing slashes dropped, as the environment
        // reader passes it; the telemetry check sees it as written.
        EXPECT_EQ(acceptable_service_base(without_trailing_slashes(c.url)), c.service) << c.url;
        EXPECT_EQ(acceptable_telemetry_override(c.url), c.telemetry) << c.url;
    }
}

// A bare "/" counts as the root path; a further path, https, or even an empty query "?" is
// refused.
TEST(ServiceUrls, TelemetryOverrideWantsTheRootPath) {
    EXPECT_TRUE(acceptable_telemetry_override("http://127.0.0.1:9/"));
    EXPECT_FALSE(acceptable_telemetry_override("http://127.0.0.1:9/v1"));
    EXPECT_FALSE(acceptable_telemetry_override("https://127.0.0.1:9/"));
    EXPECT_FALSE(acceptable_telemetry_override("http://127.0.0.1:9/?"));
}

// The value is trimmed of whitespace and trailing slashes. A blank, absent or non-UTF-8 value
// falls back to the built-in base, which is slash-trimmed too.
TEST(ServiceBaseUrl, EnvironmentTrimmedSlashesDroppedBuiltInAsFallback) {
    const std::string builtin = "https://svc.example.com";
    EXPECT_EQ(*service_base_url_from(std::string_view(" \thttp://localhost:8787/ \n"), builtin), "http://localhost:8787");
    EXPECT_EQ(*service_base_url_from(std::string_view("http://127.0.0.1:8787/api///"), builtin),
              "http://127.0.0.1:8787/api");
    EXPECT_EQ(*service_base_url_from(std::string_view("   "), builtin), builtin);
    EXPECT_EQ(*service_base_url_from(std::nullopt, builtin + "/"), builtin);
    EXPECT_EQ(*service_base_url_from(std::string_view("\xff"), builtin), builtin);  // not UTF-8
    // An empty or blank built-in gives the not-configured error.
    EXPECT_EQ(service_base_url_from(std::nullopt, "").error().display(), "AI 整理尚未配置");
    EXPECT_EQ(service_base_url_from(std::string_view(" "), " ").error().display(), "AI 整理尚未配置");
    // A present but unacceptable value is an error, not a reason to use the built-in.
    EXPECT_EQ(service_base_url_from(std::string_view("http://localhost"), builtin).error().display(),
              "AI 服务配置无效");
    EXPECT_EQ(service_base_url_from(std::string_view("http://localhost:1@other.host"), builtin).error().display(),
              "AI 服务配置无效");
}

}  // namespace
}  // namespace quilmark::api

#pragma once
// A WebKitWebDriver session from a test: the driver's command line on a port
// of its own, the session that starts the application as its browser, and
// the commands sent to it.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// Page script that defines `call(name, args)`: one of the application's
// commands, answered as {ok: value} or {err: text}.
inline constexpr const char* kPageCall =
    "const call = (n, a) => window.__QUILMARK__.invoke(n, a).then(v => ({ok: v}), e => ({err: String(e)}));";

class WebDriver {
public:
    // What starts the driver; the test starts it in its own environment.
    std::vector<std::string> command_line() const { return {"WebKitWebDriver", "--port=" + std::to_string(port_)}; }

    // Waits for the driver to answer, then opens a session whose browser is
    // `binary` started with `args`.
    void open_session(const std::filesystem::path& binary, const std::vector<std::string>& args) {
        using nlohmann::json;
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        http_->set_read_timeout(60, 0);
        ASSERT_TRUE(wait_for([&] { return bool(http_->Get("/status")); }, std::chrono::seconds(10)))
            << "the driver did not answer on port " << port_;
        json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", args}}}}}}}};
        auto r = http_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "driver did not answer";
        json body = json::parse(r->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << r->body;
        session_ = body["value"]["sessionId"];
    }

    // Ends the session, which closes its browser.
    void end_session() {
        if (http_ && !session_.empty()) http_->Delete("/session/" + session_);
        session_.clear();
    }

    // One command of the session: its "value", {"error": body} when the
    // answer has none, or nothing when the driver did not answer.
    std::optional<nlohmann::json> answer(const std::string& method, const std::string& path,
                                         const nlohmann::json& body = nlohmann::json::object()) {
        using nlohmann::json;
        if (!http_) return std::nullopt;
        const std::string url = "/session/" + session_ + path;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = method == "GET"      ? http_->Get(url)
                 : method == "DELETE" ? http_->Delete(url)
                                      : http_->Post(url, body.dump(), "application/json");
        // A slow answer is told, so that a test that timed out shows where
        // its time went.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took > 3)
            std::fprintf(stderr, "webdriver: %s %s took %.1f s (%s)\n", method.c_str(), path.c_str(), took,
                         r ? "answered" : "no answer");
        if (!r) return std::nullopt;
        json v = json::parse(r->body, nullptr, false);
        return v.is_object() && v.contains("value") ? v["value"] : json{{"error", r->body}};
    }
    nlohmann::json command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object()) {
        return answer(method, path, body).value_or(nlohmann::json{{"error", "no answer"}});
    }

    // Runs `body` in the page as an asynchronous script; it ends by calling
    // done(value), and that value is the answer.
    std::optional<nlohmann::json> execute_async(const std::string& body) {
        return answer("POST", "/execute/async",
                      {{"script", "const done = arguments[arguments.length - 1];" + body},
                       {"args", nlohmann::json::array()}});
    }

    // Runs `body` in the page as the body of an async function in which
    // `call(name, args)` is defined (see kPageCall): what it returns,
    // {"thrown": text} when it throws, or null when the driver did not answer.
    nlohmann::json run_in_page(const std::string& body) {
        return execute_async(std::string(kPageCall) + "(async () => {" + body +
                             "})().then(done, e => done({thrown: String(e)}));")
            .value_or(nlohmann::json());
    }

private:
    // A port no one listens on, below the range the system hands out to
    // outgoing connections (32768 and up), which could take it meanwhile.
    static int free_port() {
        std::random_device random;
        for (int tries = 0; tries < 50; ++tries) {
            const int port = 20000 + int(random() % 12000);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) return port;
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(uint16_t(port));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
            ::close(fd);
            if (bound) return port;
        }
        return 20000 + int(random() % 12000);
    }

    int port_ = free_port();
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

}  // namespace test_support

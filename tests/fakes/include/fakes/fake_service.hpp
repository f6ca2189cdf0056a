#pragma once
// A local stand-in for the maker's service on 127.0.0.1 with an ephemeral
// port: the style catalog (GET /v1/content/styles) and the telemetry upload
// (POST /v1/telemetry/events). It answers what the test sets and records
// every request it received.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quilmark::fakes {

struct Received {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct Answer {
    Answer(int s = 200, std::string b = {}, std::string type = "application/json",
           std::map<std::string, std::string> h = {})
        : status(s), body(std::move(b)), content_type(std::move(type)), headers(std::move(h)) {}
    int status;
    std::string body;
    std::string content_type;
    std::map<std::string, std::string> headers;
};

class FakeService {
public:
    FakeService() {
        server_.Get("/v1/content/styles", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, styles_);
        });
        server_.Post("/v1/telemetry/events", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, telemetry_);
        });
        server_.Get("/elsewhere", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, elsewhere_);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from bind on: early connections wait in its backlog.
        // stop() does nothing to a server whose loop has not started yet, and
        // the loop would then never end: wait until it runs.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeService() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer_styles(Answer a) { set(styles_, std::move(a)); }
    void answer_telemetry(Answer a) { set(telemetry_, std::move(a)); }
    void answer_elsewhere(Answer a) { set(elsewhere_, std::move(a)); }
    // Holds each answer this long (for time limits).
    void delay(std::chrono::milliseconds d) {
        std::lock_guard l(lock_);
        delay_ = d;
    }

    std::vector<Received> received() const {
        std::lock_guard l(lock_);
        return received_;
    }
    std::vector<Received> received(const std::string& path) const {
        std::vector<Received> out;
        for (auto& r : received()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    void clear() {
        std::lock_guard l(lock_);
        received_.clear();
    }

private:
    void set(Answer& slot, Answer a) {
        std::lock_guard l(lock_);
        slot = std::move(a);
    }
    void serve(const httplib::Request& req, httplib::Response& res, const Answer& slot) {
        Answer a;
        std::chrono::milliseconds d{0};
        {
            std::lock_guard l(lock_);
            Received r;
            r.method = req.method;
            r.path = req.path;
            for (const auto& [k, v] : req.params) r.params.emplace(k, v);
            for (const auto& [k, v] : req.headers) {
                std::string name;
                for (char c : k) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                r.headers[name] = v;
            }
            r.body = req.body;
            received_.push_back(std::move(r));
            a = slot;
            d = delay_;
        }
        if (d.count() > 0) std::this_thread::sleep_for(d);
        res.status = a.status;
        for (const auto& [k, v] : a.headers) res.set_header(k, v);
        res.set_content(a.body, a.content_type);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    Answer styles_{200, "{}"};
    Answer telemetry_{200, "{}"};
    Answer elsewhere_{200, "{}"};
    std::chrono::milliseconds delay_{0};
    std::vector<Received> received_;
};

}  // namespace quilmark::fakes

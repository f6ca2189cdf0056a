#pragma once
// A local stand-in for the maker's AI service on 127.0.0.1 with an
// ephemeral port, speaking its wire format under /v1: capabilities, jobs and
// multi-image jobs with their retries, status queries that pass through
// "queued"/"processing" to "completed" or "failed", result images, layer
// images, the credit balance and the checkout. Every request but the
// capabilities query must carry Authorization ("Bearer <token>") followed by
// X-Client-Id, or it is answered 401.
//
// Tests steer it with knobs (the plan of the next jobs, forced answers per
// route, delays and held routes) and read back every request it received:
// its header lines in the order sent, its body, its multipart parts in order.
// All members are thread-safe. Stopping never waits for a held or delayed
// answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/ai_images.hpp"
#include "fakes/header_front.hpp"

namespace quilmark::fakes {

struct AiPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

enum class AiRoute {
    capabilities,  // GET /v1/capabilities
    jobs,          // POST /v1/jobs
    multi_jobs,    // POST /v1/multi-jobs
    retry,         // POST /v1/jobs/{id}/retry
    multi_retry,   // POST /v1/multi-jobs/{id}/retry
    job_status,    // GET /v1/jobs/{id}
    result,        // GET of a job's result_url
    layer,         // GET of a layer's result_url
    credits,       // GET /v1/account/credits
    checkout,      // POST /v1/billing/checkout
    other,         // anything else (answered 404)
};

inline const char* route_name(AiRoute r) {
    switch (r) {
        case AiRoute::capabilities: return "capabilities";
        case AiRoute::jobs: return "jobs";
        case AiRoute::multi_jobs: return "multi_jobs";
        case AiRoute::retry: return "retry";
        case AiRoute::multi_retry: return "multi_retry";
        case AiRoute::job_status: return "job_status";
        case AiRoute::result: return "result";
        case AiRoute::layer: return "layer";
        case AiRoute::credits: return "credits";
        case AiRoute::checkout: return "checkout";
        case AiRoute::other: return "other";
    }
    return "other";
}

inline std::optional<AiRoute> route_named(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(AiRoute::other); ++i) {
        auto r = static_cast<AiRoute>(i);
        if (name == route_name(r)) return r;
    }
    return std::nullopt;
}

struct AiRequest {
    AiRoute route = AiRoute::other;
    std::string method;
    std::string path;                                          // without the query
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;                                          // of a request that is not multipart
    std::vector<AiPart> parts;                                 // multipart parts, in order
    std::chrono::steady_clock::time_point received_at;         // when the whole request was in
    int status = 0;                                            // what the fake answered

    static bool same_name(std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }
    // Position of the first header of that name (any case), or -1.
    int header_index(std::string_view name) const {
        for (size_t i = 0; i < headers.size(); ++i)
            if (same_name(headers[i].first, name)) return static_cast<int>(i);
        return -1;
    }
    bool has_header(std::string_view name) const { return header_index(name) >= 0; }
    std::string header(std::string_view name) const {
        int i = header_index(name);
        return i < 0 ? std::string() : headers[static_cast<size_t>(i)].second;
    }
    const AiPart* part(std::string_view name) const {
        for (auto& p : parts)
            if (p.name == name) return &p;
        return nullptr;
    }
    std::vector<std::string> part_names() const {
        std::vector<std::string> out;
        for (auto& p : parts) out.push_back(p.name);
        return out;
    }
};

// A body made while it is sent and never held whole: `head`, then
// `fill_bytes` copies of `fill` (endless: for as long as the client reads,
// sent chunked), then `tail`.
struct AiStream {
    std::string head;
    char fill = ' ';
    uint64_t fill_bytes = 0;
    bool endless = false;
    std::string tail;
};

struct AiReply {
    AiReply(int s = 200, std::string b = {}, std::string type = "application/json")
        : status(s), body(std::move(b)), content_type(std::move(type)) {}
    AiReply(int s, AiStream streamed, std::string type = "application/json")
        : status(s), content_type(std::move(type)), stream(std::move(streamed)) {}
    int status;
    std::string body;
    std::string content_type;
    std::optional<AiStream> stream;  // when set, the body instead of `body`
};

struct AiLayerPlan {
    uint32_t z_index = 0;
    std::string name;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<nlohmann::json> bounding_box;  // {"absolute": [4], "normalized": [4]}
    std::string bytes;                           // the image; empty: a PNG of width x height
    std::string result_url;                      // empty: /v1/jobs/{id}/layers/layer-{z_index}.png
};

// How the jobs created from now on behave. A retry runs the plan current at
// the retry (only `job_id` is kept from the job's creation).
struct AiJobPlan {
    // The status query that ends the job: 0 means the submission's reply
    // already says "completed"/"failed"; n > 0 means queries 1..n-1 answer
    // `running_status` and query n the end. Before that, the submission's
    // reply says "queued".
    int polls = 1;
    bool never_ends = false;  // `running_status` for ever
    std::string running_status = "processing";
    bool fails = false;
    std::optional<std::string> error_message = std::string("AI 处理失败");  // none: no `error` member
    std::string result = png(64, 48);
    std::string result_type = "image/png";
    std::optional<std::string> result_url;  // default /v1/jobs/{id}/result; served wherever it points
    bool omit_result_url = false;
    bool send_attempt = true;
    // The layers of a job submitted with task_kind "layer_decomposition";
    // empty: three 64 x 48 layers with z_index 0, 1, 2.
    std::vector<AiLayerPlan> layers;
    std::optional<std::string> job_id;  // the id of the next job (then job-1, job-2, ...)
};

class FakeAi {
public:
    using json = nlohmann::json;

    FakeAi() {
        // Up to 16 requests are handled at once (held ones included); more
        // wait their turn. Each thread of the pool adds a few milliseconds
        // to stopping.
        server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
        server_.set_keep_alive_max_count(1);  // one request per connection (see HeaderFront)
        server_.set_payload_max_length(256u * 1024 * 1024);
        auto get = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
        auto post = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& rd) {
            handle(req, res, &rd);
        };
        server_.Get(".*", get);
        server_.Post(".*", post);
        server_.Put(".*", post);
        server_.Delete(".*", post);
        inner_port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would leave it running for ever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        front_ = std::make_unique<HeaderFront>(inner_port_);
    }
    ~FakeAi() { stop(); }
    FakeAi(const FakeAi&) = delete;
    FakeAi& operator=(const FakeAi&) = delete;

    int port() const { return front_->port(); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // Ends held and delayed answers at once (they are dropped), closes every
    // connection and stops the server.
    void stop() {
        {
            std::lock_guard l(lock_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake_.notify_all();
        front_->stop();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // --- knobs -----------------------------------------------------------

    // The identity the service accepts; empty members accept any non-empty
    // value.
    void expect_identity(std::string token, std::string user) {
        std::lock_guard l(lock_);
        token_ = std::move(token);
        user_ = std::move(user);
    }
    void set_task_kinds(std::vector<std::string> kinds) {
        std::lock_guard l(lock_);
        capabilities_ = json{{"task_kinds", std::move(kinds)}, {"max_images", 9}};
    }
    void set_plan(AiJobPlan plan) {
        std::lock_guard l(lock_);
        plan_ = std::move(plan);
    }
    AiJobPlan plan() const {
        std::lock_guard l(lock_);
        return plan_;
    }
    void set_credits(json balance) {
        std::lock_guard l(lock_);
        credits_ = AiReply(200, balance.dump());
    }
    void set_checkout_url(std::string url) {
        std::lock_guard l(lock_);
        checkout_url_ = std::move(url);
    }
    // The next `times` requests of the route get this answer instead of
    // the service's own (times < 0: every request until clear_forced).
    void force(AiRoute route, AiReply reply, int times = 1) {
        std::lock_guard l(lock_);
        forced_[route].push_back({std::move(reply), times});
    }
    void clear_forced() {
        std::lock_guard l(lock_);
        forced_.clear();
    }
    // Every answer of the route waits this long first.
    void set_delay(AiRoute route, std::chrono::milliseconds d) {
        std::lock_guard l(lock_);
        delay_[route] = d;
    }
    // Answers of the route wait until release() (or stop(), which drops them).
    void hold(AiRoute route) {
        std::lock_guard l(lock_);
        held_[route] = true;
    }
    void release(AiRoute route) {
        {
            std::lock_guard l(lock_);
            held_[route] = false;
        }
        wake_.notify_all();
    }

    // --- what it received --------------------------------------------------

    std::vector<AiRequest> requests() const {
        std::lock_guard l(lock_);
        return requests_;
    }
    std::vector<AiRequest> requests(AiRoute route) const {
        std::lock_guard l(lock_);
        std::vector<AiRequest> out;
        for (auto& r : requests_)
            if (r.route == route) out.push_back(r);
        return out;
    }
    size_t count(AiRoute route) const {
        std::lock_guard l(lock_);
        return static_cast<size_t>(
            std::count_if(requests_.begin(), requests_.end(), [&](auto& r) { return r.route == route; }));
    }
    size_t count_path(const std::string& path) const {
        std::lock_guard l(lock_);
        return static_cast<size_t>(
            std::count_if(requests_.begin(), requests_.end(), [&](auto& r) { return r.path == path; }));
    }
    // Waits until the route has received at least n requests; false when the
    // deadline passed first.
    bool wait_for(AiRoute route, size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(60)) const {
        std::unique_lock l(lock_);
        return received_.wait_for(l, deadline, [&] {
            return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                     [&](auto& r) { return r.route == route; })) >= n;
        });
    }
    void clear_requests() {
        std::lock_guard l(lock_);
        requests_.clear();
    }
    // The jobs the fake knows (id → attempt).
    std::map<std::string, uint32_t> jobs() const {
        std::lock_guard l(lock_);
        std::map<std::string, uint32_t> out;
        for (auto& [id, j] : jobs_) out[id] = j.attempt;
        return out;
    }

    // Applies a JSON description of the knobs (the standalone service's
    // control endpoint uses it): {"identity": {"token", "user"},
    // "task_kinds": [...], "plan": {...}, "credits": <any>, "checkout_url",
    // "force": [{"route", "times", and an answer as reply_from reads it}],
    // "delay_ms": {"<route>": n}, "hold": ["<route>"], "release": [...],
    // "clear_forced": true, "clear_requests": true}. Plan members: polls,
    // never_ends, running_status, fails, error_message (text or null),
    // result ("png"/"jpeg"/"claiming"), result_size [w, h], result_bytes
    // (size of a PNG result padded to this many bytes), result_url,
    // omit_result_url, send_attempt, job_id, layers [{z_index, name,
    // description, width, height, bounding_box, result_url, format}].
    // Throws std::exception on a malformed description.
    void apply(const json& cfg) {
        if (cfg.contains("identity"))
            expect_identity(cfg["identity"].value("token", ""), cfg["identity"].value("user", ""));
        if (cfg.contains("task_kinds")) set_task_kinds(cfg["task_kinds"].get<std::vector<std::string>>());
        if (cfg.contains("plan")) set_plan(plan_from(cfg["plan"]));
        if (cfg.contains("credits")) set_credits(cfg["credits"]);
        if (cfg.contains("checkout_url")) set_checkout_url(cfg["checkout_url"].get<std::string>());
        if (cfg.value("clear_forced", false)) clear_forced();
        if (cfg.value("clear_requests", false)) clear_requests();
        for (auto& f : cfg.value("force", json::array())) force(route_of(f.at("route")), reply_from(f), f.value("times", 1));
        const json delays = cfg.value("delay_ms", json::object());
        for (auto& [name, ms] : delays.items())
            set_delay(route_of(name), std::chrono::milliseconds(ms.get<int64_t>()));
        for (auto& name : cfg.value("hold", json::array())) hold(route_of(name));
        for (auto& name : cfg.value("release", json::array())) release(route_of(name));
    }

    // Serves POST /_fake/config (apply() with the body; 400 with the reason
    // when it is malformed) and GET /_fake/requests (what it received, as
    // JSON: route, method, path, headers as [name, value] pairs in order,
    // body, parts with name, filename, content_type, size and, for parts
    // without a file name, content; status; received_ns, the steady clock
    // (CLOCK_MONOTONIC, the same in every process) when the request was in).
    // Neither is recorded.
    void enable_control() {
        std::lock_guard l(lock_);
        control_ = true;
    }

    json requests_json() const {
        json out = json::array();
        for (auto& r : requests()) {
            json parts = json::array();
            for (auto& p : r.parts) {
                json part{{"name", p.name},
                          {"filename", p.filename},
                          {"content_type", p.content_type},
                          {"size", p.content.size()}};
                if (p.filename.empty()) part["content"] = p.content;
                parts.push_back(std::move(part));
            }
            out.push_back({{"route", route_name(r.route)},
                           {"method", r.method},
                           {"path", r.path},
                           {"headers", r.headers},
                           {"body", r.body},
                           {"parts", std::move(parts)},
                           {"status", r.status},
                           {"received_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               r.received_at.time_since_epoch())
                                               .count()}});
        }
        return out;
    }

    static AiJobPlan plan_from(const json& p) {
        AiJobPlan plan;
        plan.polls = p.value("polls", plan.polls);
        plan.never_ends = p.value("never_ends", false);
        plan.running_status = p.value("running_status", plan.running_status);
        plan.fails = p.value("fails", false);
        if (p.contains("error_message"))
            plan.error_message = p["error_message"].is_null()
                                     ? std::nullopt
                                     : std::optional<std::string>(p["error_message"].get<std::string>());
        auto size = p.value("result_size", std::vector<uint32_t>{64, 48});
        if (size.size() != 2) throw std::invalid_argument("result_size needs [w, h]");
        plan.result = image_of(p.value("result", std::string("png")), size[0], size[1]);
        if (p.value("result", std::string("png")) == "jpeg") plan.result_type = "image/jpeg";
        if (p.contains("result_bytes")) plan.result = padded(plan.result, p["result_bytes"].get<size_t>());
        if (p.contains("result_url")) plan.result_url = p["result_url"].get<std::string>();
        plan.omit_result_url = p.value("omit_result_url", false);
        plan.send_attempt = p.value("send_attempt", true);
        if (p.contains("job_id")) plan.job_id = p["job_id"].get<std::string>();
        for (auto& l : p.value("layers", json::array())) {
            AiLayerPlan s;
            s.z_index = l.value("z_index", 0u);
            s.name = l.value("name", "");
            s.description = l.value("description", "");
            s.width = l.value("width", 64u);
            s.height = l.value("height", 48u);
            if (l.contains("bounding_box")) s.bounding_box = l["bounding_box"];
            s.result_url = l.value("result_url", "");
            s.bytes = image_of(l.value("format", std::string("png")), s.width, s.height);
            plan.layers.push_back(std::move(s));
        }
        return plan;
    }

    // A forced answer: {"status", "body", "content_type"}, or an image
    // {"image": {"format", "width", "height"}} as the body; "body_size"
    // pads the body to that many bytes (spaces after a text, which keep a
    // JSON text valid; zero bytes after an image); "stream": {"head",
    // "fill" (one character), "fill_bytes", "endless", "tail"} streams the
    // body (AiStream).
    static AiReply reply_from(const json& f) {
        AiReply reply(f.value("status", 200), f.value("body", std::string()),
                      f.value("content_type", std::string("application/json")));
        if (f.contains("stream")) {
            const json& st = f["stream"];
            AiStream stream;
            stream.head = st.value("head", std::string());
            stream.fill = st.value("fill", std::string(" ")).at(0);
            stream.fill_bytes = st.value("fill_bytes", uint64_t(0));
            stream.endless = st.value("endless", false);
            stream.tail = st.value("tail", std::string());
            reply.stream = std::move(stream);
        }
        bool image = f.contains("image");
        if (image) {
            const json& i = f["image"];
            std::string format = i.value("format", std::string("png"));
            reply.body = image_of(format, i.value("width", 64u), i.value("height", 48u));
            reply.content_type = format == "jpeg" ? "image/jpeg" : "image/png";
        }
        if (f.contains("body_size")) {
            auto size = f["body_size"].get<size_t>();
            if (reply.body.size() < size) reply.body.resize(size, image ? '\0' : ' ');
        }
        return reply;
    }

    // A valid PNG followed by zero bytes up to `size` bytes (decoders stop
    // at IEND), for results of an exact size.
    static std::string padded(std::string image, size_t size) {
        if (image.size() < size) image.resize(size, '\0');
        return image;
    }

private:
    struct Job {
        AiJobPlan plan;
        bool multi = false;
        bool layered = false;
        uint32_t attempt = 1;
        int polls_seen = 0;
    };
    struct Forced {
        AiReply reply;
        int times;
    };

    static std::string image_of(const std::string& format, uint32_t w, uint32_t h) {
        if (format == "png") return png(w, h);
        if (format == "jpeg") return jpeg(w, h);
        if (format == "claiming") return png_claiming(w, h);
        throw std::invalid_argument("unknown image format " + format);
    }
    static AiRoute route_of(const json& name) {
        auto r = route_named(name.get<std::string>());
        if (!r) throw std::invalid_argument("unknown route " + name.get<std::string>());
        return *r;
    }
    static bool starts_with(std::string_view s, std::string_view prefix) {
        return s.substr(0, prefix.size()) == prefix;
    }
    static json error_body(const std::string& code) { return json{{"error", {{"code", code}}}}; }

    // The route of a request and, for job routes, the job id in the path.
    AiRoute classify(const std::string& method, const std::string& path, std::string& id) const {
        auto tail = [&](std::string_view prefix, std::string_view suffix) {
            std::string_view p = path;
            if (!starts_with(p, prefix) || p.size() < prefix.size() + suffix.size()) return false;
            if (p.substr(p.size() - suffix.size()) != suffix) return false;
            std::string_view mid = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
            if (mid.empty() || mid.find('/') != std::string_view::npos) return false;
            id = std::string(mid);
            return true;
        };
        if (method == "GET") {
            if (path == "/v1/capabilities") return AiRoute::capabilities;
            if (path == "/v1/account/credits") return AiRoute::credits;
            if (files_.count(path)) return files_.at(path).first;
            if (tail("/v1/jobs/", "")) return AiRoute::job_status;
        }
        if (method == "POST") {
            if (path == "/v1/jobs") return AiRoute::jobs;
            if (path == "/v1/multi-jobs") return AiRoute::multi_jobs;
            if (path == "/v1/billing/checkout") return AiRoute::checkout;
            if (tail("/v1/jobs/", "/retry")) return AiRoute::retry;
            if (tail("/v1/multi-jobs/", "/retry")) return AiRoute::multi_retry;
        }
        return AiRoute::other;
    }

    bool identity_ok(const AiRequest& r) const {
        int auth = r.header_index("Authorization");
        int client = r.header_index("X-Client-Id");
        if (auth < 0 || client < 0 || auth > client) return false;
        std::string bearer = r.header("Authorization");
        if (!starts_with(bearer, "Bearer ") || bearer.size() == 7) return false;
        if (!token_.empty() && bearer.substr(7) != token_) return false;
        std::string user = r.header("X-Client-Id");
        if (user.empty() || (!user_.empty() && user != user_)) return false;
        return true;
    }

    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        AiRequest r;
        r.method = req.method;
        r.path = req.path;
        r.headers = front_->take(req.remote_port);
        if (r.headers.empty())
            for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        if (reader) {
            if (req.is_multipart_form_data()) {
                (*reader)(
                    [&](const httplib::MultipartFormData& f) {
                        r.parts.push_back({f.name, f.filename, f.content_type, {}});
                        return true;
                    },
                    [&](const char* d, size_t n) {
                        if (!r.parts.empty()) r.parts.back().content.append(d, n);
                        return true;
                    });
            } else {
                (*reader)([&](const char* d, size_t n) {
                    r.body.append(d, n);
                    return true;
                });
            }
        }
        r.received_at = std::chrono::steady_clock::now();
        if (control_request(r, res)) return;

        std::unique_lock l(lock_);
        std::string id;
        r.route = classify(r.method, r.path, id);
        AiReply reply = answer_locked(r, id);
        r.status = reply.status;
        AiRoute route = r.route;
        requests_.push_back(std::move(r));
        received_.notify_all();

        auto delay = delay_.count(route) ? delay_[route] : std::chrono::milliseconds(0);
        auto until = std::chrono::steady_clock::now() + delay;
        wake_.wait_until(l, until, [&] { return stopped_; });
        wake_.wait(l, [&] { return stopped_ || !held_[route]; });
        if (stopped_) {
            res.status = 503;
            return;  // the connection is closing anyway
        }
        l.unlock();
        res.status = reply.status;
        if (reply.stream) return stream_body(res, *reply.stream, reply.content_type);
        res.set_content(reply.body, reply.content_type);
    }

    // Serves the streamed body piece by piece while the client reads it.
    void stream_body(httplib::Response& res, const AiStream& s, const std::string& type) {
        auto piece = std::make_shared<std::string>(64 * 1024, s.fill);
        auto stopped = [this] {
            std::lock_guard l(lock_);
            return stopped_;
        };
        if (s.endless) {
            res.set_chunked_content_provider(type, [s, piece, stopped](size_t offset, httplib::DataSink& sink) {
                if (stopped()) return false;
                if (offset == 0 && !sink.write(s.head.data(), s.head.size())) return false;
                return sink.write(piece->data(), piece->size());
            });
            return;
        }
        const uint64_t total = s.head.size() + s.fill_bytes + s.tail.size();
        res.set_content_provider(
            static_cast<size_t>(total), type,
            [s, piece, stopped](size_t offset, size_t, httplib::DataSink& sink) {
                if (stopped()) return false;
                const uint64_t at = offset, fill_end = s.head.size() + s.fill_bytes;
                if (at < s.head.size()) return sink.write(s.head.data() + at, s.head.size() - at);
                if (at < fill_end) {
                    return sink.write(piece->data(), static_cast<size_t>(std::min<uint64_t>(piece->size(), fill_end - at)));
                }
                return sink.write(s.tail.data() + (at - fill_end), s.tail.size() - (at - fill_end));
            });
    }

    bool control_request(const AiRequest& r, httplib::Response& res) {
        {
            std::lock_guard l(lock_);
            if (!control_ || !starts_with(r.path, "/_fake/")) return false;
        }
        if (r.method == "POST" && r.path == "/_fake/config") {
            try {
                apply(json::parse(r.body));
                res.set_content("{}", "application/json");
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(json{{"error", e.what()}}.dump(), "application/json");
            }
        } else if (r.method == "GET" && r.path == "/_fake/requests") {
            res.set_content(requests_json().dump(), "application/json");
        } else {
            res.status = 404;
        }
        return true;
    }

    AiReply answer_locked(const AiRequest& r, const std::string& id) {
        if (r.route == AiRoute::other) return AiReply(404, error_body("not_found").dump());
        auto fit = forced_.find(r.route);
        if (fit != forced_.end() && !fit->second.empty()) {
            Forced& f = fit->second.front();
            AiReply reply = f.reply;
            if (f.times > 0 && --f.times == 0) fit->second.pop_front();
            return reply;
        }
        if (r.route == AiRoute::capabilities) return AiReply(200, capabilities_.dump());
        if (!identity_ok(r)) return AiReply(401, error_body("unauthorized").dump());
        switch (r.route) {
            case AiRoute::jobs:
            case AiRoute::multi_jobs: return create_locked(r);
            case AiRoute::retry:
            case AiRoute::multi_retry: return retry_locked(r, id);
            case AiRoute::job_status: return status_locked(id);
            case AiRoute::result:
            case AiRoute::layer: return files_.at(r.path).second;
            case AiRoute::credits: return credits_;
            case AiRoute::checkout: return checkout_locked(r);
            default: return AiReply(404, error_body("not_found").dump());
        }
    }

    AiReply create_locked(const AiRequest& r) {
        bool multi = r.route == AiRoute::multi_jobs;
        size_t images = 0;
        for (auto& p : r.parts) images += (p.name == (multi ? "files" : "file"));
        if (images == 0 || !r.part("output_ratio") || !r.part("request_id"))
            return AiReply(422, error_body("invalid_request").dump());
        std::string id = plan_.job_id.value_or("job-" + std::to_string(++next_id_));
        Job job;
        job.plan = plan_;
        job.multi = multi;
        auto kind = r.part("task_kind");
        job.layered = kind && kind->content == "layer_decomposition";
        jobs_[id] = job;
        plan_.job_id.reset();  // only the next job
        publish_files_locked(id);
        return AiReply(200, job_json_locked(id).dump());
    }

    AiReply retry_locked(const AiRequest& r, const std::string& id) {
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return AiReply(404, error_body("job_not_found").dump());
        Job& job = it->second;
        if (job.multi != (r.route == AiRoute::multi_retry)) return AiReply(404, error_body("job_not_found").dump());
        if (!job_ended(job)) return AiReply(409, error_body("job_already_processing").dump());
        job.plan = plan_;
        job.plan.job_id.reset();
        job.attempt += 1;
        job.polls_seen = 0;
        publish_files_locked(id);
        return AiReply(200, job_json_locked(id).dump());
    }

    AiReply status_locked(const std::string& id) {
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return AiReply(404, error_body("job_not_found").dump());
        it->second.polls_seen += 1;
        return AiReply(200, job_json_locked(id).dump());
    }

    static bool job_ended(const Job& job) { return !job.plan.never_ends && job.polls_seen >= job.plan.polls; }

    std::string result_url_of(const std::string& id, const Job& job) const {
        return job.plan.result_url.value_or("/v1/jobs/" + id + "/result");
    }
    static std::string layer_url_of(const std::string& id, const AiLayerPlan& s) {
        return s.result_url.empty() ? "/v1/jobs/" + id + "/layers/layer-" + std::to_string(s.z_index) + ".png"
                                    : s.result_url;
    }
    static std::vector<AiLayerPlan> layers_of(const Job& job) {
        if (!job.plan.layers.empty()) return job.plan.layers;
        std::vector<AiLayerPlan> out;
        const char* names[] = {"背景", "主体", "文字"};
        for (uint32_t z = 0; z < 3; ++z) {
            AiLayerPlan s;
            s.z_index = z;
            s.name = names[z];
            s.description = std::string("layer ") + std::to_string(z);
            s.width = 64;
            s.height = 48;
            s.bounding_box = json{{"absolute", {0, 0, 64, 48}}, {"normalized", {0, 0, 1000, 1000}}};
            out.push_back(std::move(s));
        }
        return out;
    }

    // Makes the job's result or layers downloadable at their URLs.
    void publish_files_locked(const std::string& id) {
        const Job& job = jobs_.at(id);
        if (job.layered) {
            for (auto& s : layers_of(job)) {
                std::string bytes = s.bytes.empty() ? png(s.width, s.height) : s.bytes;
                files_[layer_url_of(id, s)] = {AiRoute::layer, AiReply(200, std::move(bytes), "image/png")};
            }
        } else {
            files_[result_url_of(id, job)] = {AiRoute::result, AiReply(200, job.plan.result, job.plan.result_type)};
        }
    }

    json job_json_locked(const std::string& id) const {
        const Job& job = jobs_.at(id);
        json j{{"job_id", id}};
        if (!job_ended(job)) {
            j["status"] = job.polls_seen == 0 ? "queued" : job.plan.running_status;
        } else if (job.plan.fails) {
            j["status"] = "failed";
            if (job.plan.error_message) j["error"] = {{"message", *job.plan.error_message}};
        } else {
            j["status"] = "completed";
            if (job.layered) {
                j["layers"] = json::array();
                for (auto& s : layers_of(job)) {
                    json l{{"z_index", s.z_index},   {"name", s.name},     {"description", s.description},
                           {"width", s.width},       {"height", s.height}, {"result_url", layer_url_of(id, s)}};
                    if (s.bounding_box) l["bounding_box"] = *s.bounding_box;
                    j["layers"].push_back(std::move(l));
                }
            } else if (!job.plan.omit_result_url) {
                j["result_url"] = result_url_of(id, job);
            }
        }
        if (job.plan.send_attempt) j["attempt"] = job.attempt;
        return j;
    }

    AiReply checkout_locked(const AiRequest& r) const {
        json body = json::parse(r.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("quantity") ||
            !body["quantity"].is_number_integer())
            return AiReply(400, error_body("invalid_request").dump());
        return AiReply(200, json{{"checkout_url", checkout_url_}, {"quantity", body["quantity"]}}.dump());
    }

    httplib::Server server_;
    std::thread thread_;
    int inner_port_ = 0;
    std::unique_ptr<HeaderFront> front_;

    mutable std::mutex lock_;
    mutable std::condition_variable received_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool control_ = false;
    std::string token_;
    std::string user_;
    json capabilities_{{"task_kinds", {"single", "multi", "layer_decomposition"}}, {"max_images", 9}};
    AiJobPlan plan_;
    AiReply credits_{200, json{{"permanent", 120},
                               {"free_remaining", 17},
                               {"free_limit", 20},
                               {"purchases", json::array({json{{"quantity", 100},
                                                                {"created_at", "2026-11-02T08:30:00Z"},
                                                                {"amount", 299}}})}}
                              .dump()};
    std::string checkout_url_ = "https://checkout.pay.example/checkout/cs_fake_0001";
    std::map<AiRoute, std::deque<Forced>> forced_;
    std::map<AiRoute, std::chrono::milliseconds> delay_;
    std::map<AiRoute, bool> held_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, std::pair<AiRoute, AiReply>> files_;
    uint64_t next_id_ = 0;
    std::vector<AiRequest> requests_;
};

}  // namespace quilmark::fakes

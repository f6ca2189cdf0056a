/*
 * Runs the telemetry worker: run_worker loads the outbox once, then passes each received message
 * to Worker::handle until the channel ends. handle prunes stale events, decides whether the
 * message becomes a new pending event, saves the outbox and, once `due_` has passed, calls upload,
 * which sends one batch for the message's actor and pushes `due_` back on failure.
 */
#include "monitoring/worker.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "api/api.hpp"
#include "api/url.hpp"
#include "core/text.hpp"
#include "core/thread_name.hpp"
#include "naming/naming.hpp"
#include "paths/paths.hpp"

namespace quilmark::monitoring {

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(300);
constexpr long kWeekSeconds = 604800;
// Answers read from the service are small; more than this is not read.
constexpr size_t kAnswerCap = 16384;

bool delivered(long status) {
    // Besides 2xx, statuses 400, 404, 413 and 422 count as delivered, so those events are removed
    // and never retried; any other status or a failed request keeps them and delays the next try
    // by 300 s.
    return (status >= 200 && status <= 299) || status == 400 || status == 404 || status == 413 || status == 422;
}

}  // namespace

bool enabled_by_environment(const char* value) {
    if (!value) return true;
    const std::string_view v(value);
    if (!text::is_valid_utf8(v)) return true;
    return v == "1";
}

Worker::Worker(WorkerOptions options) : options_(std::move(options)) {}

void Worker::load() {
    outbox_ = new_outbox();
    due_ = options_.steady_now();
    struct stat st {};
    if (::stat(options_.outbox_path.c_str(), &st) != 0) return;
    // An oversized or unreadable file leaves the fresh outbox set above, with a new installation
    // id, which replaces the file at the next write.
    if (static_cast<size_t>(st.st_size) > kMaxOutboxBytes) return;
    std::ifstream in(options_.outbox_path, std::ios::binary);
    if (!in) return;
    // Reading one byte past the limit catches a file that grew after stat; the size check below
    // then ignores it.
    std::string bytes(kMaxOutboxBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return;
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxOutboxBytes) return;
    if (auto o = read_outbox(bytes)) outbox_ = std::move(*o);
}

void Worker::prune() {
    const auto now = options_.system_now();
    std::erase_if(outbox_.pending, [&](const Pending& p) {
        auto at = parse_timestamp(p.event.occurred_at);
        if (!at) return true;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
        // Events 604800 s (7 days) old or older are dropped, as are events whose time cannot be
        // parsed.
        return age >= kWeekSeconds;
    });
    std::erase_if(outbox_.pending, [](const Pending& p) { return p.event.kind == "first_launch"; });
}

void Worker::handle(const TelemetryMessage& message) {
    // 4. The marker switches everything off at once.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(options_.data_dir / "disable-telemetry", ec))) return;
    // 5.
    prune();
    // 6.
    bool record = false;
    if (message.kind == "daily_active") {
        const std::string day = naming::date_key_utc8(options_.system_now());
        bool repeat = false;
        // Days are keyed by UTC+8 date and user, so a signed-out and a signed-in use on the same
        // day each count once.
        for (const SeenDay& s : outbox_.seen) repeat = repeat || (s.day == day && s.user_id == message.user_id);
        if (!repeat) {
            outbox_.seen.push_back(SeenDay{day, message.user_id});
            // Only the 64 newest seen days are kept.
            if (outbox_.seen.size() > kMaxEntries) outbox_.seen.erase(outbox_.seen.begin());
            record = true;
        }
    } else if (message.kind == "result_saved") {
        bool repeat = false;
        for (const Pending& p : outbox_.pending) {
            // A result with the same actor, job and attempt still pending is not queued again;
            // once uploaded it no longer blocks a repeat.
            repeat = repeat || (p.actor == message.user_id && p.event.job_id == message.job_id &&
                                p.event.attempt == message.attempt);
        }
        record = !repeat;
    } else if (message.kind == "flush" || message.kind == "first_launch") {
        record = false;
    } else {
        record = true;
    }
    // 7.
    if (record) {
        Event e;
        e.id = paths::new_uuid();
        e.installation = outbox_.installation;
        e.kind = message.kind;
        e.occurred_at = timestamp_text(options_.system_now());
        e.platform = options_.platform;
        e.version = options_.version;
        e.job_id = message.job_id;
        e.attempt = message.attempt;
        outbox_.pending.push_back(Pending{message.user_id, std::move(e)});
        // Past 64 pending events the oldest is dropped unsent.
        if (outbox_.pending.size() > kMaxEntries) outbox_.pending.erase(outbox_.pending.begin());
    } else if (outbox_.pending.empty()) {
        // A flush or repeat with nothing pending touches neither the file nor the network.
        return;  // 8.
    }
    // 9.
    if (!write_outbox(options_.data_dir, options_.outbox_path, outbox_)) return;
    // 10.
    if (options_.steady_now() < due_) return;
    upload(message);
}

void Worker::upload(const TelemetryMessage& message) {
    // 11.
    std::vector<const Pending*> candidates;
    for (const Pending& p : outbox_.pending) {
        if (same_actor(p, message.user_id)) candidates.push_back(&p);
    }
    if (candidates.empty()) return;
    std::vector<Event> batch;
    for (const Pending* p : candidates) {
        if (p->event.kind != "result_saved") batch.push_back(p->event);
    }
    // Only the message's own actor's events are sent, with its token. Other kinds go together;
    // result events go one at a time, oldest first, only when no other kind is waiting.
    if (batch.empty()) batch.push_back(candidates.front()->event);

    // 12.
    std::string base;
    bool credentials = false;
    const char* override_url = std::getenv("QUILMARK_TELEMETRY_URL");
    // A valid-UTF-8 override URL replaces the service and carries no bearer or client id; an
    // override the check rejects stops the upload.
    if (override_url && text::is_valid_utf8(override_url)) {
        if (!api::acceptable_telemetry_override(override_url)) return;
        base = api::without_trailing_slashes(override_url);
    } else {
        auto service = api::service_base_url();
        if (!service) return;
        base = std::move(*service);
        credentials = true;
    }

    // 14.
    api::Request request;
    request.method = "POST";
    request.url = base + "/v1/telemetry/events";
    request.connect_timeout_ms = 2000;
    request.total_timeout_ms = 4000;
    request.body_cap = kAnswerCap;
    request.body = upload_body(batch);
    request.headers.emplace_back("Content-Type", "application/json");
    if (credentials) {
        if (message.access_token) request = api::with_bearer(std::move(request), *message.access_token);
        if (message.user_id) request = api::with_client_id(std::move(request), *message.user_id);
    }
    auto response = api::send(request);
    // 15. The answer's body is not read beyond the cap, and only its status counts.
    if (response && delivered(response->status)) {
        std::vector<std::string> ids;
        for (const Event& e : batch) ids.push_back(e.id);
        remove_sent(outbox_.pending, ids);
        (void)write_outbox(options_.data_dir, options_.outbox_path, outbox_);
        // After a delivery the next message may upload at once, draining remaining batches one
        // message at a time.
        due_ = options_.steady_now();
    } else {
        due_ = options_.steady_now() + kRetryDelay;
    }
}

void run_worker(Receiver receiver, WorkerOptions options) {
    Worker worker(std::move(options));
    worker.load();
    while (auto message = receiver.recv()) worker.handle(*message);
}

bool spawn_worker(Receiver receiver, WorkerOptions options) {
    try {
        std::thread t([r = std::move(receiver), o = std::move(options)]() mutable {
            set_current_thread_name("quilmark-monitoring");
            run_worker(std::move(r), std::move(o));
        });
        // The detached thread ends when recv returns absent, after every Sender is gone.
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace quilmark::monitoring

/*
 * Builds the HTTP requests of a job run from the client's timeouts and a body cap, and adds the
 * user's identity to them.
 */
#include "ai_tasks/job_client.hpp"

#include "api/ai_errors.hpp"

namespace quilmark::ai_tasks {

api::Request job_request(const JobClient& client, std::string method, std::string url, size_t body_cap) {
    api::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.connect_timeout_ms = client.connect_timeout_ms;
    r.total_timeout_ms = client.total_timeout_ms;
    r.body_cap = body_cap;
    return r;
}

api::Request job_reply_request(const JobClient& client, std::string method, std::string url) {
    api::Request r = job_request(client, std::move(method), std::move(url), kJobReplyCap);
    // A refused reply's body is held to kJsonBodyCap, the most that submit in job_run passes on to
    // submission_error_message.
    r.refused_body_cap = kJsonBodyCap;
    return r;
}

api::Request with_identity(api::Request request, const auth::Authorization& who) {
    return api::with_client_id(api::with_bearer(std::move(request), who.access_token), who.user_id);
}

}  // namespace quilmark::ai_tasks

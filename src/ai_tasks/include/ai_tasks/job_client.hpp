#pragma once
// The HTTP settings of a job's requests and the identity they carry.
#include <cstddef>
#include <string>

#include "api/api.hpp"
#include "auth/auth.hpp"

namespace quilmark::ai_tasks {

struct JobClient {
    long connect_timeout_ms = 10'000;
    long total_timeout_ms = 120'000;
};

// A job's replies (submission, resume, status query) are records of a few
// hundred bytes; this bounds what a broken service can make a task hold.
// A refusal's body is read up to kJsonBodyCap.
inline constexpr size_t kJobReplyCap = size_t(1) << 20;

api::Request job_request(const JobClient& client, std::string method, std::string url, size_t body_cap);
// A request whose answer is a job record: capped at kJobReplyCap, a refusal
// at kJsonBodyCap.
api::Request job_reply_request(const JobClient& client, std::string method, std::string url);
// Authorization first, then X-Client-Id.
api::Request with_identity(api::Request request, const auth::Authorization& who);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace quilmark::ai_tasks

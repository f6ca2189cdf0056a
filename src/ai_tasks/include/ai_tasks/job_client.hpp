#pragma once
// The HTTP settings of a job's requests and the identity they carry.
#include <cstddef>
#include <limits>
#include <string>

#include "api/api.hpp"
#include "auth/auth.hpp"

namespace quilmark::ai_tasks {

struct JobClient {
    long connect_timeout_ms = 10'000;
    long total_timeout_ms = 120'000;
};

// Job replies are read whole; only the whole-request time limit bounds them.
inline constexpr size_t kWholeBody = std::numeric_limits<size_t>::max() - 1;

api::Request job_request(const JobClient& client, std::string method, std::string url, size_t body_cap);
// Authorization first, then X-Client-Id.
api::Request with_identity(api::Request request, const auth::Authorization& who);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace quilmark::ai_tasks

#pragma once
// A stand-in for the job processing: records each call and answers what the
// test set, optionally holding until released.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai_tasks/lifecycle.hpp"

namespace quilmark::ai_tasks::testing {

struct FakeJob {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, JobMode>> calls;
    std::optional<std::string> failure;
    bool hold = false;

    JobRunner runner() {
        return [this](shell::App&, const std::string& id, JobMode mode) {
            std::unique_lock l(m);
            calls.emplace_back(id, mode);
            cv.notify_all();
            cv.wait(l, [&] { return !hold; });
            return failure;
        };
    }
    void release() {
        std::lock_guard l(m);
        hold = false;
        cv.notify_all();
    }
    std::vector<std::pair<std::string, JobMode>> seen() {
        std::lock_guard l(m);
        return calls;
    }
};

}  // namespace quilmark::ai_tasks::testing

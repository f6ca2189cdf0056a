/*
 * A fake SecretStore that keeps at most one secret in memory, with every call under one mutex and
 * flags that make reads, saves or removals fail. FakeClock hands out clock functions that all read
 * one shared instant, which advance moves forward.
 */
#pragma once
// An in-memory secret store with switchable failures, and a settable clock.
#include <mutex>

#include "auth/auth.hpp"

namespace quilmark::auth::testing {

class MemoryStore final : public SecretStore {
public:
    ReadResult read(bool) override {
        std::lock_guard l(m);
        // Counted before the failure checks, so failed and not-found reads are counted too.
        ++reads;
        if (fail_read) return {};
        if (!value) return {Outcome::NotFound, {}};
        return {Outcome::Ok, *value};
    }
    bool save(const std::string& v, bool) override {
        std::lock_guard l(m);
        if (fail_save) return false;
        value = v;
        return true;
    }
    bool remove(bool) override {
        std::lock_guard l(m);
        if (fail_remove) return false;
        value.reset();
        return true;
    }
    std::mutex m;
    std::optional<std::string> value;
    int reads = 0;
    bool fail_read = false, fail_save = false, fail_remove = false;
};

struct FakeClock {
    // The shared pointer lets every function from fn() see later advance calls. The clock starts
    // at one hour.
    std::shared_ptr<Instant> t = std::make_shared<Instant>(std::chrono::hours(1));
    std::function<Instant()> fn() const {
        auto p = t;
        return [p] { return *p; };
    }
    void advance(std::chrono::nanoseconds d) { *t += d; }
};

}  // namespace quilmark::auth::testing

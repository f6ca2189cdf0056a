/*
 * Runs one job of numbered bands on the calling thread and the helpers together. run() publishes
 * the job under mu_ and bumps generation_, each waiting helper wakes on start_cv_, and every
 * thread pulls bands through drain() until next_ reaches bands_.
 */
#include "band_pool.hpp"

#include <pthread.h>

namespace quilmark::recording_bridge {

BandPool::BandPool(int helpers, const char* thread_name) {
    for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this, thread_name] { help(thread_name); });
}

BandPool::~BandPool() {
    {
        std::lock_guard l(mu_);
        closing_ = true;
    }
    start_cv_.notify_all();
    for (auto& t : helpers_) t.join();
}

void BandPool::drain(std::unique_lock<std::mutex>& l) {
    while (work_ && next_ < bands_) {
        const int band = next_++;
        // The job pointer is read under the lock, because run() clears work_ once unfinished_
        // reaches zero.
        const auto* work = work_;
        l.unlock();
        (*work)(band);
        l.lock();
        if (--unfinished_ == 0) done_cv_.notify_all();
    }
}

void BandPool::run(int bands, const std::function<void(int)>& work) {
    if (bands <= 0) return;
    if (helpers_.empty() || bands == 1) {
        for (int b = 0; b < bands; ++b) work(b);
        return;
    }
    std::unique_lock l(mu_);
    work_ = &work;
    bands_ = bands;
    next_ = 0;
    unfinished_ = bands;
    ++generation_;
    start_cv_.notify_all();
    drain(l);
    // The caller's drain() can end while helpers still run their last bands, so it also waits for
    // unfinished_.
    done_cv_.wait(l, [&] { return unfinished_ == 0; });
    work_ = nullptr;
}

void BandPool::help(const char* thread_name) {
    pthread_setname_np(pthread_self(), thread_name);
    unsigned seen = 0;
    std::unique_lock l(mu_);
    for (;;) {
        start_cv_.wait(l, [&] { return closing_ || generation_ != seen; });
        if (closing_) return;
        seen = generation_;
        drain(l);
    }
}

}  // namespace quilmark::recording_bridge

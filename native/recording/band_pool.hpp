// A few helper threads that share one job of numbered bands with the calling
// thread: run() returns once every band is done. Made once per recording,
// so no thread is started per frame.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quilmark::recording_bridge {

class BandPool {
public:
    // `helpers` threads besides the caller, each named `thread_name`.
    BandPool(int helpers, const char* thread_name);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Runs work(0) .. work(bands - 1), each once, on the caller and the helpers.
    void run(int bands, const std::function<void(int)>& work);
    int threads() const { return int(helpers_.size()) + 1; }

private:
    void help(const char* thread_name);
    // Takes and runs bands of the current job until none is left.
    void drain(std::unique_lock<std::mutex>& l);

    std::mutex mu_;
    std::condition_variable start_cv_, done_cv_;
    const std::function<void(int)>* work_ = nullptr;
    int bands_ = 0, next_ = 0, unfinished_ = 0;
    unsigned generation_ = 0;
    bool closing_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace quilmark::recording_bridge

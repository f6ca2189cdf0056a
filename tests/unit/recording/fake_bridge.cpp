/*
 * Provides the bridge functions that a NativeBridge table points at, each driven by the shared
 * Script. start writes a segment file of segment_bytes bytes at the given path, counts the start
 * and hands out a heap handle; release counts and deletes it, so starts, releases and live_handles
 * let tests check the handle lifecycle. Tests call reset before each run and take the function
 * table from bridge().
 */
#include "fake_bridge.hpp"

#include <cstring>
#include <fstream>
#include <mutex>

// The handle that start allocates; it records the path that start was given.
struct quilmark_recording {
    std::string path;
};

namespace quilmark::recording::fake {

// Each function reads the Script at call time, so a test can change it while a recording thread is
// running.
Script script;
// These counters are atomic because the recording thread updates them while the test thread reads
// them.
std::atomic<int> starts{0}, releases{0}, live_handles{0};
std::vector<std::string> started_paths;
static std::mutex paths_mutex;

namespace {

// Copies at most cap - 1 bytes and always terminates the text; for example, "abcdefgh" with cap 6
// leaves "abcde". With cap 0, nothing is written.
void put(const std::string& text, char* buf, size_t cap) {
    if (cap == 0) return;
    size_t n = std::min(text.size(), cap - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The region and the flags are ignored. On a scripted failure, *out stays null, no file is written
// and no counter moves.
int32_t start(double, double, double, double, const char* path, bool, bool, bool, quilmark_recording** out,
              char* msg, size_t cap) {
    *out = nullptr;
    if (!script.start_failure.empty()) {
        put(script.start_failure, msg, cap);
        return 1;
    }
    std::ofstream(path, std::ios::binary) << std::string(script.segment_bytes, 'm');
    ++starts;
    ++live_handles;
    {
        std::lock_guard l(paths_mutex);
        started_paths.push_back(path);
    }
    *out = new quilmark_recording{path};
    return 0;
}

// Answers 1 with the scripted text only when status_failure is set; otherwise it answers 0.
int32_t status(quilmark_recording*, char* msg, size_t cap) {
    if (script.status_failure.empty()) return 0;
    put(script.status_failure, msg, cap);
    return 1;
}

int32_t stop(quilmark_recording*, char*, size_t) { return 0; }

void release(quilmark_recording* h) {
    ++releases;
    --live_handles;
    delete h;
}

// Both microphone entries return the same scripted status, so a check and a request always agree.
int32_t mic_status() { return script.microphone_status; }
int32_t mic_request() { return script.microphone_status; }

}  // namespace

// Restores the default Script and zeroes every counter; started_paths is cleared under its mutex.
void reset() {
    script = Script{};
    starts = 0;
    releases = 0;
    live_handles = 0;
    std::lock_guard l(paths_mutex);
    started_paths.clear();
}

NativeBridge bridge() {
    NativeBridge b;
    b.start = start;
    b.status = status;
    b.stop = stop;
    b.release = release;
    b.microphone_status = mic_status;
    b.microphone_request = mic_request;
    return b;
}

}  // namespace quilmark::recording::fake

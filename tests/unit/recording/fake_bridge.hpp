#pragma once
// A scripted recording bridge: each start writes a segment file of a chosen
// size and hands out a heap handle that release deletes (so a second release
// of one handle is a double free under AddressSanitizer).
#include <atomic>
#include <string>
#include <vector>

#include "recording/recorder.hpp"

namespace quilmark::recording::fake {

struct Script {
    size_t segment_bytes = 4096;
    int32_t microphone_status = 3;
    std::string start_failure;   // non-empty: start answers 1 with it
    std::string status_failure;  // non-empty: status answers 1 with it
};

extern Script script;
extern std::atomic<int> starts, releases, live_handles;
extern std::vector<std::string> started_paths;

void reset();
NativeBridge bridge();

}  // namespace quilmark::recording::fake

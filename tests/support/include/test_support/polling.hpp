#pragma once
// Waiting for things that happen in other processes, and reading what they wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls `cond` until it holds or `limit` has passed.
inline bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                     std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Runs a shell command that must succeed.
inline void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

}  // namespace test_support

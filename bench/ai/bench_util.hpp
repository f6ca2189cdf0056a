#pragma once
// Timing helpers of the AI benchmarks: medians of rounds, and a private
// data folder for the application's files.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ai_bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

template <class F>
double ms_of(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Points XDG_DATA_HOME (and HOME's other XDG folders) at a fresh folder under
// the temporary folder, so the benchmark's files never mix with a user's.
inline std::filesystem::path private_data_home(const std::string& name) {
    auto root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    for (const char* sub : {"data", "config", "cache", "state", "pictures"})
        std::filesystem::create_directories(root / sub);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    return root;
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace ai_bench

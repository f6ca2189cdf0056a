#pragma once
// For tests that run the application's code in their own process: its
// settings, data and temporary folders moved under a root of the test's.
#include <stdlib.h>

#include <filesystem>

namespace test_support {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR of this process at
// `root`/config, data and tmp, making config and tmp.
inline void use_folders_under(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "tmp");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
}

}  // namespace test_support

#pragma once
// Reading the application's timing log (--crono): one line per mark, its time
// in milliseconds, a tab and the stage. Several threads write it and each
// line is stamped before it is written, so lines may stand out of the order
// of their times: a test compares the times, never the places of lines.
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace test_support {

// The time of the last mark of `stage` (by its place in the log), if any.
inline std::optional<double> last_mark_ms(const std::string& log, const std::string& stage) {
    std::optional<double> at;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(tab + 1, std::string::npos, stage) != 0) continue;
        const std::string time = line.substr(0, tab);
        char* end = nullptr;
        const double ms = std::strtod(time.c_str(), &end);
        if (!time.empty() && *end == '\0') at = ms;
    }
    return at;
}

}  // namespace test_support

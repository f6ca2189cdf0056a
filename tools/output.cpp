#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace quilmark::mac_tools {
namespace {

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Outcome<void> output(const nlohmann::json& value) {
    // nlohmann::json keeps object keys sorted; invalid UTF-8 in recognised
    // text is replaced rather than aborting the whole answer.
    std::string text;
    try {
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return ToolFailure{e.what()};
    }
    if (!write_all(STDOUT_FILENO, text.data(), text.size()) || !write_all(STDOUT_FILENO, "\n", 1)) {
        return ToolFailure{std::string("Could not write the answer: ") + std::strerror(errno)};
    }
    return {};
}

}  // namespace quilmark::mac_tools

// QuilmarkMacTools: text recognition, joining of recorded segments and the
// recognition test image, run by the application as a child process.
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.hpp"

namespace quilmark::mac_tools {

Outcome<void> run(const std::vector<std::string>& args) {
    if (args.empty()) return native_tool_error(NativeToolError::NoArguments);
    const std::string& command = args[0];
    if (command == "ocr" && args.size() == 2) return recognize(args[1]);
    if ((command == "join" && args.size() >= 3) || (command == "fixture" && args.size() == 2)) {
        return run_media_command(args);
    }
    return native_tool_error(NativeToolError::InvalidArguments);
}

}  // namespace quilmark::mac_tools

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto outcome = quilmark::mac_tools::run(args);
    if (outcome.ok()) return 0;
    std::string line = outcome.failure().description + "\n";
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 1;
}

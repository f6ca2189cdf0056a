// Starts a command and prints how long it took, from just before the start,
// until its timing log reports the main page and OVERLAYS overlay pages
// loaded ("pagina-lista main", "pagina-lista overlay-..."): the tray is made
// before those pages, at start-up. Polls the log every millisecond.
//
// Usage: ready_watch TIMEOUT_MS LOG OVERLAYS COMMAND [ARG...]
// Prints "<milliseconds> <pid of the command>", or "timeout <pid>" and exits
// 1; the command keeps running and the caller ends it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace {

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ready_watch TIMEOUT_MS LOG OVERLAYS COMMAND [ARG...]\n");
        return 2;
    }
    const auto limit = std::chrono::milliseconds(std::atoi(argv[1]));
    const std::string log = argv[2];
    const size_t overlays = size_t(std::atoi(argv[3]));
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[4], &files, nullptr, argv + 4, environ) != 0) {
        std::fprintf(stderr, "ready_watch: cannot start %s\n", argv[4]);
        return 2;
    }
    while (std::chrono::steady_clock::now() - start < limit) {
        std::ifstream in(log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (count(text, "\tpagina-lista main\n") >= 1 && count(text, "\tpagina-lista overlay-") >= overlays) {
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            std::printf("%.1f %d\n", ms.count(), int(pid));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("timeout %d\n", int(pid));
    return 1;
}

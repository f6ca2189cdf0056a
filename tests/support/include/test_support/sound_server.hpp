#pragma once
// The harness's sound server, stopped (SIGSTOP) for one scope: it answers
// nothing until the scope ends and it goes on (SIGCONT).
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {

class StoppedSoundServer {
public:
    StoppedSoundServer() {
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        std::ifstream in(std::filesystem::path(run ? run : "") / "pulse" / "pid");
        in >> pid_;
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~StoppedSoundServer() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    bool stopped() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace test_support

// The fake AI service as a program of its own: it prints "PORT <n>" on its
// first line of output once it answers, then serves until SIGTERM or SIGINT
// (or until the process that started it ends). The test steers it through
// the control endpoints on the same port:
//   POST /_fake/config    a JSON description of the knobs (FakeAi::apply)
//   GET  /_fake/requests  what it received, as JSON
// An optional first argument names a JSON file applied before it starts.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "fakes/fake_ai.hpp"

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    quilmark::fakes::FakeAi fake;
    fake.enable_control();
    if (argc > 1) {
        try {
            std::ifstream in(argv[1]);
            fake.apply(nlohmann::json::parse(in));
        } catch (const std::exception& e) {
            std::cerr << "quilmark_fake_ai: " << argv[1] << ": " << e.what() << "\n";
            return 2;
        }
    }
    std::cout << "PORT " << fake.port() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    fake.stop();
    return 0;
}

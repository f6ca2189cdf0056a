// The quilmark executable: a start while the application runs hands its
// command line over and ends, having loaded GLib and GIO only; any other
// start loads the application and runs it.
#include "app_config/identifier.hpp"
#include "core/memory_policy.hpp"
#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    // Before the session bus's thread, the process's first.
    quilmark::return_large_blocks_to_system();
    if (auto status = quilmark::launcher::hand_over(quilmark::app_config::kIdentifier, argc, argv)) return *status;
    return quilmark::launcher::run_application(argc, argv);
}

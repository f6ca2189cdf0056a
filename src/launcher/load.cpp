// Loading the application into this process: it lives in a library of its
// own so that a start that only hands its command line over never maps GTK,
// WebKit and the rest.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "launcher/launcher.hpp"

namespace quilmark::launcher {

namespace {

// lib/ beside the executable: the application looks its program files up
// beside the executable too, so a library from anywhere else would not run.
std::string library_beside_executable() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, size_t(n));
    path.resize(path.rfind('/') + 1);
    return path + "lib/" QUILMARK_APP_LIBRARY_NAME;
}

}  // namespace

int run_application(int argc, char** argv) {
    // Its symbols and libraries join the global scope, as if the executable
    // had linked them.
    const std::string path = library_beside_executable();
    void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!library) {
        const char* why = path.empty() ? nullptr : dlerror();
        std::fprintf(stderr, "%s\n", why ? why : "cannot find " QUILMARK_APP_LIBRARY_NAME);
        return 127;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "quilmark_application_main"));
    if (!entry) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 127;
    }
    return entry(argc, argv);
}

}  // namespace quilmark::launcher

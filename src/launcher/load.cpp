// Loading the application into this process: it lives in a library of its
// own so that a start that only hands its command line over never maps GTK,
// WebKit and the rest.
#include <dlfcn.h>

#include <cstdio>

#include "launcher/launcher.hpp"

namespace quilmark::launcher {

int run_application(int argc, char** argv) {
    // Found through the executable's run path; its symbols and libraries
    // join the global scope as if the executable had linked them.
    void* library = dlopen(QUILMARK_APP_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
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

// `join` and `fixture` live in a module beside the program, loaded only when
// one of them runs: linked into the program, their ~100 libraries were loaded
// at every start, text recognition's too (about 25 ms of each run).
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.hpp"

namespace quilmark::mac_tools {

namespace {

using MediaEntry = void (*)(const std::vector<std::string>*, Outcome<void>*);

// The program's own folder, where the module is built and installed.
std::string program_folder() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return ".";
    path.resize(static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Outcome<void> run_media_command(const std::vector<std::string>& args) {
    const std::string module = program_folder() + "/" QM_MEDIA_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return ToolFailure{std::string("Could not load the tools program's media module: ") + ::dlerror()};
    auto entry = reinterpret_cast<MediaEntry>(::dlsym(handle, "quilmark_tools_media"));
    if (!entry) return ToolFailure{std::string("Could not load the tools program's media module: ") + ::dlerror()};
    Outcome<void> result;
    entry(&args, &result);
    return result;
}

}  // namespace quilmark::mac_tools

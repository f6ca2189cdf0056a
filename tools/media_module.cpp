// The entry of the media module: the commands whose libraries (video,
// text drawing) the recognition path does not need. See media.cpp.
#include <string>
#include <vector>

#include "commands.hpp"

extern "C" __attribute__((visibility("default"))) void quilmark_tools_media(
    const std::vector<std::string>* args, quilmark::mac_tools::Outcome<void>* result) {
    using namespace quilmark::mac_tools;
    const std::string& command = (*args)[0];
    if (command == "join") {
        *result = join(std::vector<std::string>(args->begin() + 2, args->end()), (*args)[1]);
    } else {
        *result = fixture((*args)[1]);
    }
}

// The application library's one entry, which the quilmark executable looks
// up once it knows this start is a first one.
#include "startup/startup.hpp"

extern "C" __attribute__((visibility("default"))) int quilmark_application_main(int argc, char** argv) {
    return quilmark::startup::run(argc, argv);
}

// The application linked into one executable, as the quilmark executable
// was before it became a launcher: the first-launch benchmark's reference.
#include "startup/startup.hpp"

int main(int argc, char** argv) { return quilmark::startup::run(argc, argv); }

/*
 * Process entry: passes argc and argv to lib::run, returning its status.
 */
#include "lib/lib.hpp"

int main(int argc, char** argv) { return quilmark::lib::run(argc, argv); }

#include "startup/startup.hpp"

int main(int argc, char** argv) { return quilmark::startup::run(argc, argv); }

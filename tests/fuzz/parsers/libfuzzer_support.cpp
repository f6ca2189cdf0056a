// fuzz::require for libFuzzer builds: libFuzzer keeps the failing input itself.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.hpp"

namespace fuzz {
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}
}  // namespace fuzz

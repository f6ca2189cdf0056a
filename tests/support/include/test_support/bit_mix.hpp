#pragma once
// A cheap integer hash for made-up pictures whose every row or cell must
// differ from the others.
#include <cstdint>

namespace test_support {

// Mixes the bits of `a` so that nearby inputs give unrelated outputs.
inline uint32_t mix(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7feb352d;
    a ^= a >> 15;
    a *= 0x846ca68b;
    a ^= a >> 16;
    return a;
}

}  // namespace test_support

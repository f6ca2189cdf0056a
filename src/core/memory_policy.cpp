#include "core/memory_policy.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quilmark {

void return_large_blocks_to_system() {
#if defined(__GLIBC__)
    // A fixed threshold also fixes the trim threshold at its default, so the
    // arenas give their freed tops back as well.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

}  // namespace quilmark

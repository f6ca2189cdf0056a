// Its own program: what malloc decides about large blocks depends on what the
// process freed before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory_policy.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// A screen picture's worth of pixels, written through as a capture does.
void picture_in_and_out() {
    std::vector<unsigned char> pixels(1920u * 1080u * 4u);
    std::memset(pixels.data(), 0x5a, pixels.size());
}

}  // namespace

TEST(MemoryPolicy, FreedScreenPicturesLeaveNothingResident) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
    quilmark::return_large_blocks_to_system();
    // The first freed picture is what makes glibc raise its threshold.
    picture_in_and_out();
    long grown = 0;
    // Each capture frees its pictures on threads of its own.
    for (int capture = 0; capture < 4; ++capture) {
        std::thread([&] {
            const long before = resident_bytes();
            picture_in_and_out();
            picture_in_and_out();
            grown = std::max(grown, resident_bytes() - before);
        }).join();
    }
    EXPECT_LT(grown, 2L << 20) << "bytes still resident after the pictures were freed";
}

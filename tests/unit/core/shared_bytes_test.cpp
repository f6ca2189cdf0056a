#include "core/shared_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace quilmark {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// The receiver's view: what a read-only mapping of a duplicate shows.
std::vector<uint8_t> read_back(const SharedBytes& shared) {
    const void* map = ::mmap(nullptr, shared.size(), PROT_READ, MAP_SHARED, shared.fd(), 0);
    if (map == MAP_FAILED) return {};
    const auto* p = static_cast<const uint8_t*>(map);
    std::vector<uint8_t> out(p, p + shared.size());
    ::munmap(const_cast<void*>(map), shared.size());
    return out;
}

TEST(SharedBytes, HoldsTheBytesWhateverTheSplitIntoThreads) {
    // Sizes around the split points, on one thread and on several.
    for (size_t n : {size_t(1), size_t(4095), size_t(1) << 20, (size_t(3) << 20) + 13}) {
        for (unsigned threads : {1u, 4u, 64u}) {
            const auto bytes = pattern(n);
            auto shared = SharedBytes::copy_of(bytes.data(), n, threads);
            ASSERT_TRUE(shared) << shared.error().display();
            EXPECT_EQ((*shared)->size(), n);
            EXPECT_EQ(read_back(**shared), bytes) << n << " bytes on " << threads << " threads";
        }
    }
}

TEST(SharedBytes, AReceiverCanNeitherChangeNorResizeThem) {
    const auto bytes = pattern(1 << 16);
    auto shared = SharedBytes::copy_of(bytes.data(), bytes.size());
    ASSERT_TRUE(shared);
    const int fd = (*shared)->fd();
    EXPECT_EQ(::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_NE(::ftruncate(fd, 10), 0);
    EXPECT_NE(::ftruncate(fd, off_t(bytes.size()) * 2), 0);
    EXPECT_NE(::pwrite(fd, "x", 1, 0), 1);
    EXPECT_NE(::fcntl(fd, F_ADD_SEALS, 0), 0);  // the seals themselves are sealed
    // A private writable mapping is the receiver's own copy.
    void* mine = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ASSERT_NE(mine, MAP_FAILED);
    std::memset(mine, 0, 100);
    ::munmap(mine, bytes.size());
    EXPECT_EQ(read_back(**shared), bytes);
    // The descriptor is not inherited by programs the application starts.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(SharedBytes, NothingToShareFails) {
    const uint8_t byte = 1;
    EXPECT_FALSE(SharedBytes::copy_of(&byte, 0));
}

}  // namespace
}  // namespace quilmark

/*
 * Copies bytes into a sealed memfd: the file is sized, mapped writable, filled, unmapped and then
 * sealed against writes, growth and shrinking, so a process given the descriptor sees fixed bytes.
 * The destructor closes the descriptor once the last shared_ptr lets go.
 */
#include "core/shared_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/parallel_copy.hpp"

namespace quilmark {

namespace {

AppError system_error(const char* what) { return AppError::msg(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::shared_ptr<const SharedBytes>> SharedBytes::copy_of(const uint8_t* data, size_t size, unsigned threads) {
    if (size == 0) return AppError::msg("nothing to share");
    int fd = ::memfd_create("quilmark-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return system_error("memfd_create");
    // Owning the descriptor from here means each failing return below closes it through the
    // destructor.
    std::shared_ptr<const SharedBytes> owned(new SharedBytes(fd, size));
    if (::ftruncate(fd, off_t(size)) != 0) return system_error("ftruncate");
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return system_error("mmap");
    // At least one thread and at most one per MiB: with threads 4, 3 MiB uses 3 threads and 100
    // KiB uses 1.
    copy_in_parts(static_cast<uint8_t*>(map), data, size,
                  std::clamp<size_t>(threads, 1, std::max<size_t>(1, size >> 20)));
    ::munmap(map, size);
    // With no writable mapping left, the bytes are sealed as they are.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return system_error("sealing the shared bytes");
    return owned;
}

SharedBytes::~SharedBytes() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quilmark

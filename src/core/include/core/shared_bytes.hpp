#pragma once
// A sealed copy of bytes in an anonymous memory file, handed to another
// process by its descriptor: the receiver maps it and reads the bytes without
// another copy, and can neither change nor resize what this side holds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/result.hpp"

namespace quilmark {

class SharedBytes {
public:
    // The `size` bytes at `data`, copied on up to `threads` threads (a fresh
    // memory file is slow to fill from one). Fails with the system's reason.
    static Result<std::shared_ptr<const SharedBytes>> copy_of(const uint8_t* data, size_t size, unsigned threads = 4);

    ~SharedBytes();
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;

    // Owned here; a receiver is given a duplicate.
    int fd() const { return fd_; }
    size_t size() const { return size_; }

private:
    SharedBytes(int fd, size_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    size_t size_ = 0;
};

}  // namespace quilmark

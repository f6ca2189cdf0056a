#pragma once
// Copying a large buffer in pieces side by side: filling fresh memory from one
// thread is bound by its page faults. Header only, for the page extension too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace quilmark {

// Copies `size` bytes in `parts` pieces, each but the first on a thread of its
// own; a piece whose thread cannot start is copied here.
inline void copy_in_parts(uint8_t* out, const uint8_t* in, size_t size, size_t parts) {
    if (parts == 0) parts = 1;
    auto copy_part = [&](size_t k) {
        const size_t from = size * k / parts, to = size * (k + 1) / parts;
        std::memcpy(out + from, in + from, to - from);
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < parts; ++k) {
        try {
            helpers.emplace_back(copy_part, k);
        } catch (const std::system_error&) {
            copy_part(k);
        }
    }
    copy_part(0);
    for (auto& t : helpers) t.join();
}

}  // namespace quilmark

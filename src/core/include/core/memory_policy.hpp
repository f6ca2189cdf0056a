#pragma once

namespace quilmark {

// Large blocks (screen pictures, their PNGs, crops) go straight to the system
// and back to it once freed. Without this glibc raises its mmap threshold to
// the size of the first large block freed, after which every later screen
// picture lands in a thread's arena, whose freed top it keeps resident: a
// tray application that captures for weeks grows by a picture per arena.
// Call once at start, before any thread.
void return_large_blocks_to_system();

// The size from which a block is its own mapping.
inline constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace quilmark

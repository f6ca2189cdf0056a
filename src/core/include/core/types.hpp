#pragma once
// Values shared by capture, annotation, export, clipboard and AI code.
#include <algorithm>
#include <cstdint>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace quilmark {

class PendingBlocks;  // core/pending_blocks.hpp

// A region in global display points, top-left origin.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// An allocator that leaves new bytes as they come (default-initialised):
// storage that is written in full right away is not cleared first. Asking for
// a value (resize(n, 0), the (n, 0) constructor) still clears.
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Pixel bytes of an image.
using PixelBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

inline bool operator==(const PixelBytes& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// 8-bit RGBA, straight alpha, row-major, no row padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelBytes pixels;

    RgbaImage() = default;
    RgbaImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
    RgbaImage(uint32_t w, uint32_t h, PixelBytes px) : width(w), height(h), pixels(std::move(px)) {}

    size_t stride() const { return size_t(width) * 4; }
    uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * stride(); }
    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * stride(); }
    uint8_t* at(uint32_t x, uint32_t y) { return row(y) + size_t(x) * 4; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return row(y) + size_t(x) * 4; }
    bool operator==(const RgbaImage&) const = default;
};

// One display.
struct MonitorInfo {
    std::string label;
    uint32_t id = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;
    bool is_primary = false;
    bool operator==(const MonitorInfo&) const = default;
};

// The frozen picture of one display: the display as listed when the capture
// started, its picture and that picture's PNG. Never changed once built;
// readers share it through a shared_ptr<const FrozenDisplay>.
struct FrozenDisplay {
    MonitorInfo monitor;
    RgbaImage image;
    // The picture cut into horizontal bands, each a PNG of its own, so that
    // a page can decode them side by side; made from the top after the
    // display is shown, so that a page decodes the first while the next are
    // made.
    std::shared_ptr<PendingBlocks> png_bands;
};

// One recognised text row, fractions of the image, top-left origin.
struct Row {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Row&) const = default;
};

}  // namespace quilmark

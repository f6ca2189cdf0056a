#pragma once
// Values shared by capture, annotation, export, clipboard and AI code.
#include <cstdint>
#include <string>
#include <vector>

namespace quilmark {

// A region in global display points, top-left origin.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// 8-bit RGBA, straight alpha, row-major, no row padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    RgbaImage() = default;
    RgbaImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 4, 0) {}
    RgbaImage(uint32_t w, uint32_t h, std::vector<uint8_t> px) : width(w), height(h), pixels(std::move(px)) {}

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

// One recognised text row, fractions of the image, top-left origin.
struct Row {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Row&) const = default;
};

}  // namespace quilmark

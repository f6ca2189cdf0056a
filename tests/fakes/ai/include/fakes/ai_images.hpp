#pragma once
// Small image files for the fake AI service: real PNG and JPEG files of a
// given size, and a PNG whose header claims a size its data does not hold.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <turbojpeg.h>
#include <zlib.h>

namespace quilmark::fakes {

namespace ai_images_detail {

inline void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

inline std::string ihdr(uint32_t w, uint32_t h) {
    std::string d;
    put32(d, w);
    put32(d, h);
    d += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    return d;
}

inline std::string deflate(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace ai_images_detail

// A valid RGBA PNG of w x h pixels, all of one colour (0xRRGGBBAA).
inline std::string png(uint32_t w, uint32_t h, uint32_t rgba = 0x3366ccff) {
    using namespace ai_images_detail;
    std::string raw;
    raw.reserve(static_cast<size_t>(h) * (static_cast<size_t>(w) * 4 + 1));
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back('\0');
        for (uint32_t x = 0; x < w; ++x) put32(raw, rgba);
    }
    std::string out = kSignature;
    chunk(out, "IHDR", ihdr(w, h));
    chunk(out, "IDAT", deflate(raw));
    chunk(out, "IEND", {});
    return out;
}

// A PNG whose header claims w x h pixels but whose data holds one row of a
// single pixel: a decoder that trusts the header allocates w x h x 4 bytes.
inline std::string png_claiming(uint32_t w, uint32_t h) {
    using namespace ai_images_detail;
    std::string out = kSignature;
    chunk(out, "IHDR", ihdr(w, h));
    chunk(out, "IDAT", deflate(std::string(5, '\0')));
    chunk(out, "IEND", {});
    return out;
}

// A valid baseline JPEG of w x h pixels.
inline std::string jpeg(uint32_t w, uint32_t h) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 0x33;
        pixels[i + 1] = 0x66;
        pixels[i + 2] = 0xcc;
    }
    tjhandle handle = tjInitCompress();
    if (!handle) throw std::runtime_error("tjInitCompress failed");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(handle, pixels.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB, &buffer,
                         &size, TJSAMP_420, 85, 0);
    std::string out;
    if (rc == 0) out.assign(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    tjDestroy(handle);
    if (rc != 0) throw std::runtime_error("tjCompress2 failed");
    return out;
}

}  // namespace quilmark::fakes

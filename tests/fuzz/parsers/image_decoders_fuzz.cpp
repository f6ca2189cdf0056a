// The picture decoders (PNG, JPEG, and GIF, WebP and TIFF through libvips):
// truncated and hostile files answer an error or a consistent picture; no
// input crashes, runs away or asks for a huge allocation (the driver's
// allocation limit).
#include <cstdlib>
#include <span>

#include "encode/decode.hpp"
#include "fuzz_target.hpp"

const char* const fuzz::kTargetName = "image_decoders";

// As a many-core machine would: libvips reads this unless the program sets
// its own worker count, and with many workers a read error could abort.
[[maybe_unused]] static const int kManyWorkers = setenv("VIPS_CONCURRENCY", "16", 1);

std::vector<std::string> fuzz::dictionary() {
    return {"IHDR", "IDAT", "IEND", "PLTE", "tRNS", "acTL", "fcTL", "fdAT", "iCCP", "zTXt",
            std::string("\xff\xd8\xff\xe0", 4), std::string("\xff\xc0", 2), std::string("\xff\xc2", 2),
            std::string("\xff\xc4", 2), std::string("\xff\xda", 2), std::string("\xff\xdd", 2), "GIF89a",
            std::string("!\xf9\x04", 3), std::string(",\0\0\0\0", 5), "RIFF", "WEBPVP8 ", "VP8L", "VP8X", "ALPH",
            "ANIM", "ANMF", std::string("II*\0", 4), std::string("MM\0*", 4), std::string("\x00\x01\x03\x00", 4)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = quilmark::encode::decode_image(std::span<const uint8_t>(data, size));
    if (!image) return 0;
    fuzz::require(image->width > 0 && image->height > 0, "a decoded picture without pixels");
    fuzz::require(image->pixels.size() == size_t(image->width) * image->height * 4,
                  "a decoded picture whose buffer does not match its size");
    return 0;
}

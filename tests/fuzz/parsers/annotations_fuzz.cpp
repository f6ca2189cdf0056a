// Annotation JSON: any text either fails or reads to marks that draw into a
// small picture without fault, whatever their coordinates, sizes and texts.
#include <string_view>

#include "core/types.hpp"
#include "encode/anotacion.hpp"
#include "fuzz_target.hpp"

const char* const fuzz::kTargetName = "annotations";

std::vector<std::string> fuzz::dictionary() {
    return {"{",          "}",          "[",         "]",          ",",         ":",          "\"",
            "null",       "1e400",      "-1e400",    "1e30",       "-1e30",     "3.4e38",     "0.5",
            "\"kind\"",   "\"x1\"",     "\"y1\"",    "\"x2\"",     "\"y2\"",    "\"color\"",  "\"text\"",
            "\"points\"", "\"size\"",   "\"rotation\"", "\"rect\"", "\"arrow\"", "\"line\"",  "\"brush\"",
            "\"mosaic\"", "\"text\"",   "\"step\"",  "\"ellipse\"", "\"#++\"",   "\"\\u0000\"", "[0,0]"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quilmark::encode::anotacion;
    auto list = read_annotations_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list) return 0;
    if (list->size() > 64) list->resize(64);
    quilmark::RgbaImage image(64, 48);
    render_annotations(image, *list);
    fuzz::require(image.pixels.size() == size_t(64) * 48 * 4, "the picture changed size");
    return 0;
}

// The small preview of the long image, as a PNG data URL.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <sodium.h>

#include "encode/png.hpp"
#include "scroll_capture/sampler.hpp"

namespace quilmark::scroll_capture::preview {

std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height) {
    // Zero sides count as 1, so the divisions stay finite.
    const double w = std::max<double>(width, 1), h = std::max<double>(height, 1);
    // The tightest of the width, height and no-enlarge limits wins: for 1440 × 20000, 180/1440 =
    // 0.125 and 1080/20000 = 0.054, so the scale is 0.054 and the size is round(77.76) = 78 ×
    // 1080.
    const double scale = std::min({180.0 / w, 1080.0 / h, 1.0});
    const auto side = [&](double v) { return uint32_t(std::max(std::round(scale * v), 1.0)); };
    return {side(w), side(h)};
}

Result<ScrollPreview> preview_data_url(const stitch::StitchState& state) {
    const uint32_t W = state.width, H = state.height;
    // A buffer shorter than its rows claim is refused, so the row reads below stay in bounds.
    if (W == 0 || H == 0 || state.image.size() < size_t(W) * H * 4) return AppError::msg("Invalid preview");
    const auto [pw, ph] = preview_size(W, H);
    RgbaImage small(pw, ph);
    if (small.pixels.size() != size_t(pw) * ph * 4) return AppError::msg("Invalid preview");
    for (uint32_t j = 0; j < ph; ++j) {
        // Takes the source row under the centre of output row j: with H = 20000 and ph = 1080, row
        // 0 reads floor(0.5 × 20000 / 1080) = 9; the min keeps rounding below H.
        const uint32_t sy = std::min(uint32_t(std::floor((j + 0.5) * H / ph)), H - 1);
        const uint8_t* src = state.image.data() + size_t(sy) * W * 4;
        uint8_t* dst = small.row(j);
        for (uint32_t i = 0; i < pw; ++i) {
            const uint32_t sx = std::min(uint32_t(std::floor((i + 0.5) * W / pw)), W - 1);
            std::copy_n(src + size_t(sx) * 4, 4, dst + size_t(i) * 4);
        }
    }
    auto png = encode::png::encode_png(small, true);
    if (!png) return png.take_error();
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string b64(sodium_base64_encoded_len(png->size(), variant), '\0');
    sodium_bin2base64(b64.data(), b64.size(), png->data(), png->size(), variant);
    // sodium_base64_encoded_len counts the terminating NUL, so the string is cut at it.
    b64.resize(std::strlen(b64.c_str()));
    ScrollPreview out;
    out.url = "data:image/png;base64," + b64;
    // The row count at creation lets readers tell whether the preview matches the current height.
    out.revision = H;
    out.width = pw;
    out.height = ph;
    return out;
}

}  // namespace quilmark::scroll_capture::preview

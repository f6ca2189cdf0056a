#include "capture/freeze.hpp"
#include "crono/crono.hpp"
#include "encode/png.hpp"

namespace quilmark::capture {

Result<FrozenDisplay> png_encode_thread(MonitorInfo monitor, RgbaImage image) {
    auto png = encode::png::encode_png_banded(image, true, kFreezeBands);
    if (!png) return png.take_error();
    crono::mark("mac-png-ready");
    FrozenDisplay frozen;
    frozen.monitor = std::move(monitor);
    frozen.image = std::move(image);
    frozen.png = std::move(png->whole);
    frozen.png_bands = std::move(png->bands);
    return frozen;
}

}  // namespace quilmark::capture

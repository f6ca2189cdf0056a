#include "capture/freeze.hpp"
#include "crono/crono.hpp"
#include "encode/png.hpp"

#include <system_error>
#include <thread>

namespace quilmark::capture {

Result<FrozenDisplay> png_encode_thread(MonitorInfo monitor, RgbaImage image,
                                        const std::function<void(const RgbaImage&)>& alongside) {
    auto beside_work = [&] {
        try {
            alongside(image);
        } catch (...) {  // what it makes is only a help: the PNG goes on without it
        }
    };
    std::jthread beside;  // joined on every way out, the picture outlives it
    if (alongside) {
        try {
            beside = std::jthread(beside_work);
        } catch (const std::system_error&) {
            beside_work();
        }
    }
    auto png = encode::png::encode_png_banded(image, true, kFreezeBands);
    if (beside.joinable()) beside.join();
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

#pragma once
// What the scrolling-capture tests share: the driven application under
// openbox, its scroll status, wheel clicks at a point and the clipboard's
// picture.
#include <chrono>
#include <string>

#include "encode/png.hpp"
#include "test_support/driven_app.hpp"

class ScrollFixture : public test_support::DrivenApp {
protected:
    explicit ScrollFixture(std::string prefix) : DrivenApp(std::move(prefix)) {}

    // openbox, then the application under the driver.
    void start_under_openbox() {
        running_.push_back(spawn({"openbox"}, root_ / "openbox.err"));
        start_driven();
    }
    // Commands are called from the main page, whichever window is current.
    nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        driver_.command("POST", "/window", {{"handle", main_}});
        return DrivenApp::call(name, args);
    }
    nlohmann::json status() { return call("scroll_mac_status", {{"revision", 0}, {"image", false}}); }
    // Waits up to `limit` for the scroll session to end. Its windows are gone
    // by then: count them only afterwards, since the driver can wait a minute
    // on a window that closes while it is being asked for its page.
    bool session_ended(std::chrono::milliseconds limit) {
        return test_support::wait_for([&] { return status() == nlohmann::json{{"err", "滚动截图已结束"}}; }, limit);
    }
    // `clicks` wheel clicks of `button` (4 up, 5 down) at (x, y), `delay_ms` apart.
    void wheel(int x, int y, int button, int clicks, int delay_ms) {
        test_support::sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                         std::to_string(clicks) + " --delay " + std::to_string(delay_ms) + " " +
                         std::to_string(button));
    }
    quilmark::Result<quilmark::RgbaImage> clipboard_image() {
        const std::string png = test_support::command_output("xclip -selection clipboard -t image/png -o 2>/dev/null");
        return quilmark::encode::png::decode_png(std::vector<uint8_t>(png.begin(), png.end()));
    }
    // Writes the picture into the build's artifacts folder.
    void keep_artifact(const quilmark::RgbaImage& image, const std::string& name) {
        auto png = quilmark::encode::png::encode_png(image, true);
        std::filesystem::create_directories(build_ / "artifacts");
        if (png)
            std::ofstream(build_ / "artifacts" / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
};

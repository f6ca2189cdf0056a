// Presses a key combination through the XTest extension, as a keyboard would,
// and prints how long it took, from just before the press, until a top-level
// window at least MIN_WIDTH pixels wide showed on the screen: mapped and
// inside the root window, whether it was mapped there or moved there from
// outside (as shown_watch tells it for a launched command). The keys are
// released once the press is sent, as `xdotool key` does.
//
// Usage: press_watch MIN_WIDTH TIMEOUT_MS KEY[+KEY...]   (X keysym names, e.g. Control_L+Shift_L+2)
// Prints "<milliseconds>"; exits 1 when nothing showed within TIMEOUT_MS, 2 on
// a usage error or a key this keyboard lacks.
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wide_window.hpp"

namespace {

// The key codes of "Control_L+Shift_L+2"; empty when a name is unknown here.
std::vector<KeyCode> key_codes(Display* dpy, const std::string& combination) {
    std::vector<KeyCode> codes;
    size_t start = 0;
    for (;;) {
        const size_t plus = combination.find('+', start);
        const std::string name = combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (code == 0) return {};
        codes.push_back(code);
        if (plus == std::string::npos) return codes;
        start = plus + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: press_watch MIN_WIDTH TIMEOUT_MS KEY[+KEY...]\n");
        return 2;
    }
    const int min_width = std::atoi(argv[1]);
    const int timeout_ms = std::atoi(argv[2]);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "press_watch: no display\n");
        return 2;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "press_watch: the server has no XTest\n");
        return 2;
    }
    const std::vector<KeyCode> codes = key_codes(dpy, argv[3]);
    if (codes.empty()) {
        std::fprintf(stderr, "press_watch: no key for %s\n", argv[3]);
        return 2;
    }
    wide_window::watch(dpy);

    const auto start = std::chrono::steady_clock::now();
    for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(dpy, *c, False, CurrentTime);
    XFlush(dpy);

    if (auto ms = wide_window::wait(dpy, min_width, start, timeout_ms)) {
        std::printf("%.1f\n", *ms);
        return 0;
    }
    std::printf("timeout\n");
    return 1;
}

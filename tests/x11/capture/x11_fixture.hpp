#pragma once
// A known picture on the root window of the test X server, and helpers to
// start a window manager and set root properties. Include after gtest.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support/screen_pattern.hpp"

extern char** environ;

namespace qm_test {

// The colour the fixture paints at screen pixel (x, y).
inline void pattern_rgb(int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 7 + y * 3);
    rgb[1] = uint8_t(x ^ y);
    rgb[2] = uint8_t((x >> 4) ^ (y >> 2) ^ (x >> 8));
}

// The expected bridge output for screen pixels (x, y, w, h): R, G, B, 255.
inline std::vector<uint8_t> expected_pixels(int x0, int y0, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = out.data() + (size_t(y) * w + x) * 4;
            pattern_rgb(x0 + x, y0 + y, p);
            p[3] = 255;
        }
    return out;
}

class RootPattern : public ::testing::Test {
protected:
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X server: run under scripts/harness";
        root_ = DefaultRootWindow(dpy_);
        const int scr = DefaultScreen(dpy_);
        width_ = DisplayWidth(dpy_, scr);
        height_ = DisplayHeight(dpy_, scr);
        ASSERT_EQ(DefaultDepth(dpy_, scr), 24);
        test_support::set_root_picture(dpy_, [](int x, int y) {
            uint8_t rgb[3];
            pattern_rgb(x, y, rgb);
            return (unsigned long)rgb[0] << 16 | (unsigned long)rgb[1] << 8 | rgb[2];
        });
    }

    void TearDown() override {
        if (!dpy_) return;
        for (const auto& name : props_) {
            Atom a = XInternAtom(dpy_, name.c_str(), False);
            XDeleteProperty(dpy_, root_, a);
        }
        XSetWindowBackgroundPixmap(dpy_, root_, None);
        XClearWindow(dpy_, root_);
        XSync(dpy_, False);
        XCloseDisplay(dpy_);
    }

    // Sets a CARDINAL list on the root window; removed again after the test.
    void set_cardinals(const std::string& name, const std::vector<long>& values) {
        Atom a = XInternAtom(dpy_, name.c_str(), False);
        XChangeProperty(dpy_, root_, a, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(dpy_, False);
        props_.push_back(name);
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<std::string> props_;
};

// A child process stopped (SIGTERM, then waited for) when this goes away.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Polls `pred` every 20 ms for up to `seconds`.
template <class Pred>
bool wait_for(Pred pred, double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

inline std::vector<long> root_cardinals(Display* dpy, const char* name) {
    std::vector<long> out;
    Atom a = XInternAtom(dpy, name, True);
    if (a == None) return out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), a, 0, 1024, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    if (data) XFree(data);
    return out;
}

}  // namespace qm_test

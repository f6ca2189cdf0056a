#pragma once
// Another X client on the clipboard: it takes the CLIPBOARD selection, so
// that the next owner is seen the moment it takes it over, then reads that
// owner's image/png (INCR transfers included) as any pasting program would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace collection_bench {

class ClipboardWatch {
public:
    ClipboardWatch() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, win_, PropertyChangeMask);
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        png_ = XInternAtom(dpy_, "image/png", False);
        prop_ = XInternAtom(dpy_, "QM_BENCH_PASTE", False);
        incr_ = XInternAtom(dpy_, "INCR", False);
    }
    ~ClipboardWatch() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // Takes the clipboard; false when this client does not hold it after.
    bool take() {
        if (!dpy_) return false;
        XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
        XSync(dpy_, False);
        return XGetSelectionOwner(dpy_, clipboard_) == win_;
    }

    // Waits until another client owns the clipboard and reads its PNG; the
    // bytes, or empty when `limit` passed first.
    std::string next_png(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        XEvent ev;
        for (bool lost = false; !lost;) {
            // Refuse whatever someone asks of the placeholder we own.
            while (XCheckTypedWindowEvent(dpy_, win_, SelectionRequest, &ev)) refuse(ev.xselectionrequest);
            lost = XCheckTypedWindowEvent(dpy_, win_, SelectionClear, &ev);
            if (!lost && !wait_readable(end)) return {};
        }
        while (std::chrono::steady_clock::now() < end) {
            XConvertSelection(dpy_, clipboard_, png_, prop_, win_, CurrentTime);
            XFlush(dpy_);
            if (!next_event(SelectionNotify, end, ev)) return {};
            if (ev.xselection.property == None) {  // not offered yet: ask again
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            Atom type = None;
            std::string bytes = read_property(&type);
            if (type != incr_) return bytes;
            bytes.clear();
            for (;;) {  // chunks until an empty one
                if (!next_event(PropertyNotify, end, ev)) return {};
                if (ev.xproperty.atom != prop_ || ev.xproperty.state != PropertyNewValue) continue;
                std::string chunk = read_property(&type);
                if (chunk.empty()) return bytes;
                bytes += chunk;
            }
        }
        return {};
    }

private:
    // Waits for more from the server (what is already queued was looked at).
    bool wait_readable(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&p, 1, int(std::min<long long>(left.count(), 50)));
        return true;
    }
    bool next_event(int type, std::chrono::steady_clock::time_point end, XEvent& ev) {
        for (;;) {
            if (XCheckTypedWindowEvent(dpy_, win_, type, &ev)) return true;
            if (!wait_readable(end)) return false;
        }
    }
    void refuse(const XSelectionRequestEvent& r) {
        XEvent answer{};
        answer.xselection.type = SelectionNotify;
        answer.xselection.requestor = r.requestor;
        answer.xselection.selection = r.selection;
        answer.xselection.target = r.target;
        answer.xselection.property = None;
        answer.xselection.time = r.time;
        XSendEvent(dpy_, r.requestor, False, 0, &answer);
        XFlush(dpy_);
    }
    // The whole property, deleted after reading (which also asks an INCR
    // sender for its next chunk).
    std::string read_property(Atom* type) {
        std::string out;
        long offset = 0;
        for (;;) {
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, win_, prop_, offset, 1 << 20, False, AnyPropertyType, type, &format, &items,
                                   &after, &data) != Success)
                break;
            const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
            if (data) out.append(reinterpret_cast<char*>(data), items * unit);
            if (data) XFree(data);
            if (after == 0 || format == 0) break;
            offset += long(items * unit / 4);
        }
        XDeleteProperty(dpy_, win_, prop_);
        XFlush(dpy_);
        return out;
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    Atom clipboard_ = None, png_ = None, prop_ = None, incr_ = None;
};

}  // namespace collection_bench

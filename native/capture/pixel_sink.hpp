#pragma once
// Where a capture's pixels go, and the gate that stops writes once the caller gave up.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "quilmark_capture.h"

namespace quilmark::capture_bridge {

// Writes into storage of the caller's happen only while the caller still waits
// for them: once it gave up, no writer starts, and it returns only after the
// running ones ended.
class WriteGate {
public:
    bool enter() {
        std::lock_guard lock(m_);
        if (closed_) return false;
        ++writers_;
        return true;
    }
    void leave() {
        std::lock_guard lock(m_);
        if (--writers_ == 0) cv_.notify_all();
    }
    // No writer starts after this; returns once the running ones ended.
    void close() {
        std::unique_lock lock(m_);
        closed_ = true;
        cv_.wait(lock, [this] { return writers_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
    unsigned writers_ = 0;
};

// Where a picture's pixels go: a buffer of ours, or the caller's storage
// (asked for once the pixel size is known, written through the gate).
struct Sink {
    const quilmark_capture_sink* caller = nullptr;  // none: a buffer of ours
    WriteGate* gate = nullptr;

    // Tells the caller that `count` pixels at `pixels` are in place.
    void written(uint8_t* pixels, size_t count) const {
        if (caller && caller->written) caller->written(caller->context, pixels, intptr_t(count));
    }
};

// One write through the sink's gate, when there is one.
struct GatedWrite {
    WriteGate* gate;
    bool open;
    explicit GatedWrite(WriteGate* g) : gate(g), open(!g || g->enter()) {}
    ~GatedWrite() {
        if (gate && open) gate->leave();
    }
};

}  // namespace quilmark::capture_bridge

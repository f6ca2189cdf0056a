#pragma once
// How the sampler's grab thread passes its pictures to the stitching loop:
// one picture at a time. The grab of the next frame overlaps the stitch of
// the last one, and nothing piles up when stitching is slower than grabbing
// (the grab side waits for room before it takes a picture).
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::scroll_capture {

class FrameHandOver {
public:
    using Picture = Result<RgbaImage>;

    // ---- grab side ----
    // Waits until the last picture was taken; false once halted.
    bool wait_for_room();
    // Leaves a picture for the stitching loop; false once halted (the picture
    // is dropped).
    bool put(Picture picture);
    // Sleeps for `rest`; false when halted before or meanwhile.
    bool rest(std::chrono::nanoseconds rest);
    // The grab side ended with an exception: the stitching loop gets it after
    // the pictures left before it.
    void fail(std::exception_ptr error);
    // No more pictures.
    void close();

    // ---- stitching side ----
    // The next picture, in order; none once the grab side has closed and every
    // picture was taken, or once halted. Rethrows the grab side's exception.
    std::optional<Picture> take();
    // Takes no more pictures (any left one is dropped) and wakes the grab side.
    void halt();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Picture> slot_;
    std::exception_ptr failure_;
    bool closed_ = false;
    bool halted_ = false;
};

}  // namespace quilmark::scroll_capture

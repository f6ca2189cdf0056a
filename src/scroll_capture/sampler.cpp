// The scroll sampler's loop.
#include "scroll_capture/sampler.hpp"

#include <system_error>
#include <thread>

#include "core/thread_name.hpp"
#include "frame_hand_over.hpp"

namespace quilmark::scroll_capture {

void SamplerShared::set_status(std::optional<std::string> text) {
    std::lock_guard lock(status_lock_);
    status_ = std::move(text);
}

std::optional<std::string> SamplerShared::status() const {
    std::lock_guard lock(status_lock_);
    return status_;
}

void SamplerShared::set_preview(ScrollPreview preview) {
    std::lock_guard lock(preview_lock_);
    preview_ = std::move(preview);
}

std::optional<ScrollPreview> SamplerShared::preview() const {
    std::lock_guard lock(preview_lock_);
    return preview_;
}

namespace stitch {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds sleep_after(std::chrono::nanoseconds spent, std::chrono::milliseconds period) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(period - spent);
    return std::max(rest, kLeastSleep);
}

bool wait_until_still(const GrabFrame& grab, std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto last = grab();
    if (!last) return false;
    for (;;) {
        std::this_thread::sleep_for(pause);
        auto next = grab();
        if (!next) return false;
        if (next->width == last->width && next->height == last->height && next->pixels == last->pixels) return true;
        if (Clock::now() >= deadline) return false;
        last = std::move(next);
    }
}

namespace {

Result<RgbaImage> fail(SamplerShared& shared, AppError error) {
    shared.set_status(error.display());
    return error;
}

// The text of an exception thrown while sampling (a failed allocation near
// the length limit).
std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Scroll sampler stopped";
    }
}

// Makes and stores a preview. Its failure is kept (and shown as the status,
// sampling goes on) until a later preview succeeds.
class Previews {
public:
    Previews(SamplerShared& shared, const MakePreview& make) : shared_(shared), make_(make) {}
    void refresh(const StitchState& state) {
        try {
            auto made = make_ ? make_(state) : preview::preview_data_url(state);
            if (made) {
                shared_.set_preview(std::move(*made));
                error_.reset();
            } else {
                error_ = made.error().display();
            }
        } catch (...) {
            error_ = exception_text(std::current_exception());
        }
    }
    // The status to show: the preview's error while one stands, else `text`.
    std::optional<std::string> status_over(std::optional<std::string> text) const { return error_ ? error_ : text; }

private:
    SamplerShared& shared_;
    const MakePreview& make_;
    std::optional<std::string> error_;
};

// The grab thread: a picture every period, each followed by at least
// kLeastSleep of rest, until the stop flag is set, a capture fails or the
// stitching loop halts the hand-over. It waits for room before it grabs, so
// it is at most one picture ahead of the stitching.
void grab_pictures(SamplerShared& shared, const GrabFrame& grab, std::chrono::milliseconds period,
                   FrameHandOver& hand) {
    set_current_thread_name("quilmark-grab");
    try {
        while (!shared.stop.load(std::memory_order_acquire)) {
            const auto t0 = Clock::now();
            if (!hand.wait_for_room() || shared.stop.load(std::memory_order_acquire)) break;
            auto frame = grab();
            const bool failed = !frame;
            if (!hand.put(std::move(frame)) || failed) break;
            if (!hand.rest(sleep_after(Clock::now() - t0, period))) break;
        }
    } catch (...) {
        hand.fail(std::current_exception());
    }
    hand.close();
}

// The grab thread of one run; halted and joined on every way out, so that
// the last picture is never grabbed while it still grabs.
class Grabber {
public:
    Grabber(SamplerShared& shared, const GrabFrame& grab, std::chrono::milliseconds period)
        : thread_(grab_pictures, std::ref(shared), std::cref(grab), period, std::ref(hand_)) {}
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;
    ~Grabber() { finish(); }
    FrameHandOver& hand() { return hand_; }
    void finish() {
        hand_.halt();
        if (thread_.joinable()) thread_.join();
    }

private:
    FrameHandOver hand_;
    std::thread thread_;
};

}  // namespace

Result<RgbaImage> run_sampler(SamplerShared& shared, const GrabFrame& grab, std::chrono::milliseconds period,
                              const MakePreview& make_preview) {
    if (shared.stop.load(std::memory_order_acquire)) return fail(shared, AppError::msg(kCancelled));
    auto first = grab();
    if (!first) return fail(shared, first.take_error());
    const uint64_t bytes = uint64_t(first->width) * first->height * 4;
    if (first->width == 0 || first->height < 40 || first->pixels.size() != bytes || bytes > kMaxImageBytes)
        return fail(shared, AppError::msg(kSizeLimit));
    StitchState state = start_state(std::move(*first));

    Previews previews(shared, make_preview);
    previews.refresh(state);
    shared.set_status(previews.status_over(std::nullopt));
    uint32_t preview_rows = state.height;
    auto preview_time = Clock::now();

    // The next picture is grabbed on a thread of its own while this one is
    // stitched; they come here one at a time, in order.
    std::optional<Grabber> grabber;
    try {
        grabber.emplace(shared, grab, period);
    } catch (const std::system_error& e) {
        return fail(shared, AppError::io(e.code()));
    }
    // A grab or stitch that throws ends the sampling with what was stitched
    // so far, and its text as the status. The stitcher leaves its state whole
    // when it throws.
    bool failed = false;
    try {
        while (auto frame = grabber->hand().take()) {
            if (!*frame) {
                shared.set_status(frame->error().display());
                break;
            }
            const auto t0 = Clock::now();
            const StitchOutcome outcome = stitch_frame(state, std::move(**frame));
            if (outcome == StitchOutcome::LimitReached) {
                // A picture grabbed meanwhile is dropped; none but the last one
                // is taken once the limit shows.
                grabber->finish();
                shared.set_status(std::string(kLengthLimit));
                break;
            }
            const auto now = Clock::now();
            if (state.height != preview_rows && now - preview_time >= period) {
                previews.refresh(state);
                preview_rows = state.height;
                preview_time = now;
            }
            shared.set_status(previews.status_over(outcome == StitchOutcome::NoMatch
                                                       ? std::optional<std::string>(kTooFast)
                                                       : std::nullopt));
            // A frame whose work takes longer than the period is followed by a
            // rest here too, so that sampling never takes a whole processor.
            if (Clock::now() - t0 > period) std::this_thread::sleep_for(kLeastSleep);
        }
    } catch (...) {
        failed = true;
        shared.set_status(exception_text(std::current_exception()));
    }
    grabber->finish();

    // One last picture of where the user stopped; its outcome does not matter.
    if (!failed) {
        try {
            if (auto last = grab()) (void)stitch_frame(state, std::move(*last));
        } catch (...) {
            shared.set_status(exception_text(std::current_exception()));
        }
    }
    if (state.height != preview_rows) previews.refresh(state);
    return RgbaImage(state.width, state.height, std::move(state.image));
}

}  // namespace stitch
}  // namespace quilmark::scroll_capture

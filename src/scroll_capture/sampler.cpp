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

namespace {

Result<RgbaImage> fail(SamplerShared& shared, AppError error) {
    shared.set_status(error.display());
    return error;
}

// Makes and stores a preview; a failure becomes the status (sampling goes on).
void refresh_preview(SamplerShared& shared, const StitchState& state) {
    auto made = preview::preview_data_url(state);
    if (made) shared.set_preview(std::move(*made));
    else shared.set_status(made.error().display());
}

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

Result<RgbaImage> run_sampler(SamplerShared& shared, const GrabFrame& grab, std::chrono::milliseconds period) {
    if (shared.stop.load(std::memory_order_acquire)) return fail(shared, AppError::msg(kCancelled));
    auto first = grab();
    if (!first) return fail(shared, first.take_error());
    const uint64_t bytes = uint64_t(first->width) * first->height * 4;
    if (first->width == 0 || first->height < 40 || first->pixels.size() != bytes || bytes > kMaxImageBytes)
        return fail(shared, AppError::msg(kSizeLimit));
    StitchState state = start_state(std::move(*first));

    refresh_preview(shared, state);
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
        shared.set_status(outcome == StitchOutcome::NoMatch ? std::optional<std::string>(kTooFast) : std::nullopt);
        const auto now = Clock::now();
        if (state.height != preview_rows && now - preview_time >= period) {
            refresh_preview(shared, state);
            preview_rows = state.height;
            preview_time = now;
        }
        // A frame whose work takes longer than the period is followed by a
        // rest here too, so that sampling never takes a whole processor.
        if (Clock::now() - t0 > period) std::this_thread::sleep_for(kLeastSleep);
    }
    grabber->finish();

    // One last picture of where the user stopped; its outcome does not matter.
    if (auto last = grab()) (void)stitch_frame(state, std::move(*last));
    if (state.height != preview_rows) {
        if (auto made = preview::preview_data_url(state)) shared.set_preview(std::move(*made));
    }
    return RgbaImage(state.width, state.height, std::move(state.image));
}

}  // namespace stitch
}  // namespace quilmark::scroll_capture

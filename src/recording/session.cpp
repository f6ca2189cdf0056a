/*
 * Holds the single recording session and the rules for moving it between phases. A process-wide
 * SessionSlot, guarded by its mutex, keeps the session, folds running time into elapsed_ms at each
 * phase change and announces a JSON status after changes. control_decision decides what a user
 * action does in each phase, and transition_allowed filters what set_phase will apply. The control
 * channel from make_control_channel carries action strings from a sender kept in the session to
 * the recording thread's receiver, and each end can see when the other is gone. Pure helpers work
 * out the output size, the control bar position and the four frame edges.
 */
#include "recording/session.hpp"

#include "running/running.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>

namespace quilmark::recording {

std::string_view phase_text(RecordingPhase phase) {
    switch (phase) {
        case RecordingPhase::Preparing: return "preparing";
        case RecordingPhase::Starting: return "starting";
        case RecordingPhase::Countdown: return "countdown";
        case RecordingPhase::Recording: return "recording";
        case RecordingPhase::Paused: return "paused";
        case RecordingPhase::Finalizing: return "finalizing";
        case RecordingPhase::Saving: return "saving";
        case RecordingPhase::Saved: return "saved";
        case RecordingPhase::SaveFailed: return "saveFailed";
        case RecordingPhase::Cancelled: return "cancelled";
    }
    return "preparing";
}

// The active phases up to Paused may go anywhere. Finalizing may return to Preparing or move on.
// Saving may only stay or end. Saved, SaveFailed and Cancelled are final, so set_phase ignores any
// later change.
bool transition_allowed(RecordingPhase from, RecordingPhase to) {
    using P = RecordingPhase;
    switch (from) {
        case P::Preparing:
        case P::Starting:
        case P::Countdown:
        case P::Recording:
        case P::Paused: return true;
        case P::Finalizing:
            return to == P::Preparing || to == P::Finalizing || to == P::Saving || to == P::Saved ||
                   to == P::SaveFailed || to == P::Cancelled;
        case P::Saving: return to == P::Saving || to == P::Saved || to == P::SaveFailed;
        case P::Saved:
        case P::SaveFailed:
        case P::Cancelled: return false;
    }
    return false;
}

// Relies on the enum order: every phase before Saved counts as active, that is Preparing through
// Saving.
bool phase_active(RecordingPhase phase) { return uint8_t(phase) < uint8_t(RecordingPhase::Saved); }

// True from Starting through Saving; a session that is only preparing does not count.
bool phase_holds_quit(RecordingPhase phase) {
    return phase != RecordingPhase::Preparing && phase_active(phase);
}

ControlDecision control_decision(std::string_view action, RecordingPhase phase) {
    using P = RecordingPhase;
    // An inclusive range on the enum order. For example, between(Starting, Paused) covers
    // Starting, Countdown, Recording and Paused.
    const auto between = [phase](P a, P b) { return uint8_t(phase) >= uint8_t(a) && uint8_t(phase) <= uint8_t(b); };
    if (action == "cancel") {
        if (phase == P::Preparing) return ControlDecision::CancelPrepared;
        // Once stopping has begun the movie is being joined and saved: a
        // cancel there could not be honoured, so it is refused.
        return between(P::Starting, P::Paused) ? ControlDecision::Send : ControlDecision::Refuse;
    }
    if (action == "pause") return phase == P::Recording ? ControlDecision::Send : ControlDecision::Refuse;
    if (action == "resume") return phase == P::Paused ? ControlDecision::Send : ControlDecision::Refuse;
    if (action == "stop") {
        if (between(P::Preparing, P::Paused)) return ControlDecision::Send;
        // A stop during Finalizing or Saving is already under way, so it succeeds without sending
        // anything.
        if (between(P::Finalizing, P::Saving)) return ControlDecision::Ignore;
        return ControlDecision::Refuse;
    }
    return ControlDecision::Refuse;
}

// Multiplies the region by the display scale, shrinks both sides by one factor so neither passes
// 4096, then rounds each side to an even number of at least 2. Example: 3000×1000 at scale 2 is
// 6000×2000, so f ≈ 0.6827, giving 4096×1365.3, which rounds to 4096×1365 and is cut to 4096×1364.
OutputSize output_size(double w, double h, float scale) {
    const double s = double(scale);
    const double f = std::min({4096.0 / (s * w), 4096.0 / (s * h), 1.0});
    auto side = [](double v) {
        // Masking with ~1 clears the low bit, so an odd count drops to the even number below.
        int64_t r = int64_t(std::round(v)) & ~int64_t(1);
        return uint32_t(r <= 2 ? 2 : r);
    };
    return OutputSize{side(s * w * f), side(s * h * f)};
}

// The channel: a queue and whether each end still exists.
class ControlChannel {
public:
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};

ControlSender::ControlSender(std::shared_ptr<ControlChannel> channel) : channel_(std::move(channel)) {}

// Wakes a waiting recv, which reports Disconnected once the queue is empty.
ControlSender::~ControlSender() {
    std::lock_guard l(channel_->mutex);
    channel_->sender_alive = false;
    channel_->cv.notify_all();
}

// Returns false once the receiver is gone, which recording_control reports as the thread having
// ended.
bool ControlSender::send(std::string action) {
    std::lock_guard l(channel_->mutex);
    if (!channel_->receiver_alive) return false;
    channel_->queue.push_back(std::move(action));
    channel_->cv.notify_all();
    return true;
}

ControlReceiver::ControlReceiver(std::shared_ptr<ControlChannel> channel) : channel_(std::move(channel)) {}

ControlReceiver::~ControlReceiver() {
    // A moved-from receiver holds no channel.
    if (!channel_) return;
    std::lock_guard l(channel_->mutex);
    channel_->receiver_alive = false;
}

// Queued messages are handed out before a disconnect is reported. With no limit it waits for a
// message or a disconnect; with a limit, Timeout means neither came in time.
ControlReceiver::Received ControlReceiver::recv(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock l(channel_->mutex);
    auto ready = [&] { return !channel_->queue.empty() || !channel_->sender_alive; };
    if (limit) {
        channel_->cv.wait_for(l, *limit, ready);
    } else {
        channel_->cv.wait(l, ready);
    }
    if (!channel_->queue.empty()) {
        Received r{Received::Kind::Message, std::move(channel_->queue.front())};
        channel_->queue.pop_front();
        return r;
    }
    if (!channel_->sender_alive) return Received{Received::Kind::Disconnected, {}};
    return Received{Received::Kind::Timeout, {}};
}

std::pair<std::unique_ptr<ControlSender>, ControlReceiver> make_control_channel() {
    auto channel = std::make_shared<ControlChannel>();
    return {std::make_unique<ControlSender>(channel), ControlReceiver(channel)};
}

std::string write_status_json(const RecordingStatus& s) {
    // ordered_json keeps keys in insertion order, and the replace handler swaps invalid UTF-8 in
    // path or error instead of throwing.
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["phase"] = std::string(phase_text(s.phase));
    j["elapsedMs"] = s.elapsed_ms;
    j["countdown"] = s.countdown;
    j["width"] = s.width;
    j["height"] = s.height;
    j["systemAudio"] = s.system_audio;
    j["microphone"] = s.microphone;
    j["path"] = s.path ? nlohmann::ordered_json(*s.path) : nlohmann::ordered_json(nullptr);
    j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_status_json(const std::optional<RecordingStatus>& status) {
    return status ? write_status_json(*status) : "null";
}

SessionSlot::SessionSlot(std::function<void(const std::string&)> announce, std::function<Clock::time_point()> now)
    : announce_(std::move(announce)), now_(std::move(now)) {}

// Adds the current run to the stored total without changing the session, so a snapshot taken
// mid-recording shows live time. A span that is not positive is ignored.
RecordingStatus SessionSlot::status_of(const RecordingSession& s) const {
    RecordingStatus st;
    st.id = s.id;
    st.phase = s.phase;
    st.elapsed_ms = s.elapsed_ms;
    if (s.running_since) {
        auto run = now_() - *s.running_since;
        if (run > Clock::duration::zero())
            st.elapsed_ms += uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(run).count());
    }
    st.countdown = s.countdown;
    st.width = s.width;
    st.height = s.height;
    st.system_audio = s.system_audio;
    st.microphone = s.microphone;
    st.path = s.path;
    st.error = s.error;
    return st;
}

std::optional<RecordingStatus> SessionSlot::status_snapshot() {
    std::lock_guard l(mutex_);
    if (!session_) return std::nullopt;
    return status_of(*session_);
}

void SessionSlot::set_announce(std::function<void(const std::string&)> announce) {
    std::lock_guard l(announce_mutex_);
    announce_ = std::move(announce);
}

void SessionSlot::emit_recording_status() {
    auto snap = status_snapshot();
    if (!snap) return;
    // The callback is copied under its own mutex and called with no lock held, so set_announce may
    // run at the same time.
    std::function<void(const std::string&)> announce;
    {
        std::lock_guard l(announce_mutex_);
        announce = announce_;
    }
    if (announce) announce(write_status_json(*snap));
}

// Time counts only in Recording. Entering it starts the clock, or keeps it if it is already
// running. Leaving for any other phase adds the run to elapsed_ms. For example, 5 s recorded, a
// pause, then 3 s more gives 8000.
void SessionSlot::apply_phase(RecordingSession& s, RecordingPhase phase) {
    if (phase == RecordingPhase::Recording) {
        if (!s.running_since) s.running_since = now_();
    } else if (s.running_since) {
        auto run = now_() - *s.running_since;
        if (run > Clock::duration::zero())
            s.elapsed_ms += uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(run).count());
        s.running_since.reset();
    }
    s.phase = phase;
}

// A refused transition returns with no announcement. An id that does not match leaves the session
// alone but still announces the current status. The error replaces any earlier one, so passing
// none clears it.
void SessionSlot::set_phase(const std::string& id, RecordingPhase phase, std::optional<std::string> error) {
    {
        std::lock_guard l(mutex_);
        if (session_ && session_->id == id) {
            if (!transition_allowed(session_->phase, phase)) return;
            apply_phase(*session_, phase);
            session_->error = std::move(error);
        }
    }
    emit_recording_status();
}

bool SessionSlot::with_session(const std::string& id, const std::function<void(RecordingSession&)>& write) {
    std::lock_guard l(mutex_);
    if (!session_ || session_->id != id) return false;
    write(*session_);
    return true;
}

void SessionSlot::remove_session(const std::string& id) {
    // Declared before the lock guard, so the dropped session, along with its control sender whose
    // destructor locks the channel, is destroyed after the mutex is released.
    std::optional<RecordingSession> dropped;
    std::lock_guard l(mutex_);
    if (session_ && session_->id == id) {
        dropped = std::move(session_);
        session_.reset();
    }
}

bool SessionSlot::recording_active() {
    std::lock_guard l(mutex_);
    return session_ && phase_active(session_->phase);
}

// Puts the bar 144 above the region (136 tall plus an 8 gap) when that fits the frame with an 8
// margin. Otherwise it goes 8 below the region, or at the frame top if that overflows. x centres
// the 520-wide bar, clamped 8 from each side. Example: frame 0,0,1920,1080 and region
// 100,100,400×300: above is -44, so y is 408. x is 100+(400-520)/2 = 40.
WindowPosition control_window_position(const Rect& r, double vx, double vy, double vw, double vh) {
    auto rnd = [](double v) { return int64_t(std::round(v)); };
    const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    const int64_t min_y = rnd(vy) + 8;
    const int64_t max_y = std::max(min_y, rnd(vy) + rnd(vh) - 144);
    int64_t out_y = 0;
    const int64_t above = y - 144;
    if (min_y <= above && above <= max_y) {
        out_y = above;
    } else {
        const int64_t below = y + h + 8;
        out_y = below > max_y ? min_y : std::max(min_y, below);
    }
    const int64_t cx = x + (w - 520) / 2;
    const int64_t min_x = rnd(vx) + 8;
    const int64_t max_x = std::max(min_x, rnd(vx) + rnd(vw) - 528);
    const int64_t out_x = cx < min_x ? min_x : std::min(cx, max_x);
    return WindowPosition{out_x, out_y};
}

// Returns four 2-point strips just outside the region, in the order top, bottom, left, right,
// matching the edge index. The top and bottom strips are 4 wider to cover the corners. The far
// edges are summed in int64 before the cast.
std::vector<Rect> border_rects(const Rect& r) {
    return {
        Rect{r.x - 2, r.y - 2, r.width + 4, 2},
        Rect{r.x - 2, int32_t(int64_t(r.y) + r.height), r.width + 4, 2},
        Rect{r.x - 2, r.y, 2, r.height},
        Rect{int32_t(int64_t(r.x) + r.width), r.y, 2, r.height},
    };
}

std::string border_label(const std::string& id, const std::string& uuid, int edge) {
    // The id comes before the uuid, so is_border_of can match every edge of a session by prefix.
    return "recording-frame-" + id + "-" + uuid + "-" + std::to_string(edge);
}

bool is_border_of(std::string_view label, const std::string& id) {
    // The trailing dash stops an id from matching a longer id that starts with it.
    const std::string prefix = "recording-frame-" + id + "-";
    return label.substr(0, prefix.size()) == prefix;
}

SessionSlot& global_slot() {
    static SessionSlot slot;
    // On first use it registers recording_active with running as the Recording task's answer.
    // Static initialisation makes this happen exactly once.
    static const bool answering = (running::answer_with(running::Task::Recording, &recording_active), true);
    (void)answering;
    return slot;
}

bool recording_active() { return global_slot().recording_active(); }

}  // namespace quilmark::recording

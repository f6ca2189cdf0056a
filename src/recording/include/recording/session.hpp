#pragma once
// The single recording session: its phases and the rules for moving between
// them, the status the pages read, the output size rule, and which control
// action each phase takes. Pure: no windows, no X11.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::recording {

enum class RecordingPhase : uint8_t {
    Preparing = 0,
    Starting = 1,
    Countdown = 2,
    Recording = 3,
    Paused = 4,
    Finalizing = 5,
    Saving = 6,
    Saved = 7,
    SaveFailed = 8,
    Cancelled = 9,
};

// "preparing", "starting", ... "saveFailed", "cancelled".
std::string_view phase_text(RecordingPhase phase);

// Whether set_phase may move `from` to `to`.
bool transition_allowed(RecordingPhase from, RecordingPhase to);

// A session before saved counts as an active recording for other subsystems.
bool phase_active(RecordingPhase phase);
// The phases that hold up a quit: starting to saving.
bool phase_holds_quit(RecordingPhase phase);

// What recording_control does with an action in a phase.
enum class ControlDecision {
    Send,            // the action goes to the recording thread
    Ignore,          // nothing is sent; the answer is null
    CancelPrepared,  // the session is removed without an event
    Refuse,          // "当前录屏状态不支持此操作"
};
ControlDecision control_decision(std::string_view action, RecordingPhase phase);

// The movie size of a region of w x h points at backing scale s.
struct OutputSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};
OutputSize output_size(double w, double h, float scale);

// The sending end of a control channel; the receiving end is held by the thread.
class ControlChannel;
class ControlSender {
public:
    explicit ControlSender(std::shared_ptr<ControlChannel> channel);
    ~ControlSender();
    ControlSender(const ControlSender&) = delete;
    ControlSender& operator=(const ControlSender&) = delete;
    // False when the receiving end is gone. Never blocks.
    bool send(std::string action);

private:
    std::shared_ptr<ControlChannel> channel_;
};

class ControlReceiver {
public:
    explicit ControlReceiver(std::shared_ptr<ControlChannel> channel);
    ~ControlReceiver();
    ControlReceiver(ControlReceiver&&) = default;
    ControlReceiver& operator=(ControlReceiver&&) = default;
    struct Received {
        enum class Kind { Message, Timeout, Disconnected };
        Kind kind = Kind::Timeout;
        std::string text;
    };
    // Waits up to `limit` for one message; no limit when absent.
    Received recv(std::optional<std::chrono::milliseconds> limit);

private:
    std::shared_ptr<ControlChannel> channel_;
};

// An unbounded channel with one sender and one receiver.
std::pair<std::unique_ptr<ControlSender>, ControlReceiver> make_control_channel();

struct RecordingSession {
    std::unique_ptr<ControlSender> control_sender;
    std::string id;
    std::optional<std::string> path;
    std::optional<std::string> error;
    uint64_t elapsed_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> running_since;
    uint32_t width = 0;
    uint32_t height = 0;
    bool system_audio = true;
    bool microphone = false;
    RecordingPhase phase = RecordingPhase::Preparing;
    uint8_t countdown = 0;
    std::filesystem::path output_path;
    std::filesystem::path save_dir;
    std::vector<std::filesystem::path> segments;
    std::shared_ptr<std::atomic<bool>> saving = std::make_shared<std::atomic<bool>>(false);
    Rect source_region;
    bool controls_ready = false;
    bool assembled = false;
};

struct RecordingStatus {
    std::string id;
    RecordingPhase phase = RecordingPhase::Preparing;
    uint64_t elapsed_ms = 0;
    uint8_t countdown = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool system_audio = true;
    bool microphone = false;
    std::optional<std::string> path;
    std::optional<std::string> error;
};

// Compact JSON with the keys in the pages' order.
std::string write_status_json(const RecordingStatus& status);
std::string write_status_json(const std::optional<RecordingStatus>& status);

// The session slot under its lock, the prepare guard, and where status
// announcements go.
class SessionSlot {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionSlot(std::function<void(const std::string& payload)> announce = {},
                         std::function<Clock::time_point()> now = Clock::now);

    // The lock and the slot, for the commands' own steps.
    std::mutex& lock() { return mutex_; }
    std::optional<RecordingSession>& slot() { return session_; }

    std::optional<RecordingStatus> status_snapshot();
    // Announces the current status (nothing when there is no session).
    void emit_recording_status();
    // The only general transition (see transition_allowed).
    void set_phase(const std::string& id, RecordingPhase phase, std::optional<std::string> error);
    // Runs `write` on the session with this id under the lock; false when gone.
    bool with_session(const std::string& id, const std::function<void(RecordingSession&)>& write);
    void remove_session(const std::string& id);
    bool recording_active();

    // The phase change of an accepted transition, timer rule included (lock held).
    void apply_phase(RecordingSession& s, RecordingPhase phase);

    std::atomic<bool> prepare_guard{false};

    // Where announcements go (set once by the application at start).
    void set_announce(std::function<void(const std::string& payload)> announce);

private:
    RecordingStatus status_of(const RecordingSession& s) const;
    std::mutex mutex_;
    std::optional<RecordingSession> session_;
    std::mutex announce_mutex_;
    std::function<void(const std::string&)> announce_;
    std::function<Clock::time_point()> now_;
};

// The control window's place for a region (x, y, w, h) and the visible frame
// (vx, vy, vw, vh) of its display, all in global points.
struct WindowPosition {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const WindowPosition&) const = default;
};
WindowPosition control_window_position(const Rect& region, double vx, double vy, double vw, double vh);

// The four border rectangles around a region: top, bottom, left, right.
std::vector<Rect> border_rects(const Rect& region);
// "recording-frame-<id>-<uuid>-<i>".
std::string border_label(const std::string& id, const std::string& uuid, int edge);
// Whether a window label belongs to this session's borders.
bool is_border_of(std::string_view label, const std::string& id);

// The application's one session slot.
SessionSlot& global_slot();
// A session exists in a phase before saved.
bool recording_active();

}  // namespace quilmark::recording

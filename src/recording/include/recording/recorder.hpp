#pragma once
// The recording thread: countdown, one native segment per uninterrupted
// stretch, the join, the save into the save folder, and the clean-up.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recording/session.hpp"
#include "quilmark_recording.h"

namespace quilmark::recording {

// The native functions the thread calls (the real bridge, or fakes in tests).
struct NativeBridge {
    int32_t (*start)(double, double, double, double, const char*, bool, bool, bool, quilmark_recording**, char*,
                     size_t) = nullptr;
    int32_t (*status)(quilmark_recording*, char*, size_t) = nullptr;
    int32_t (*stop)(quilmark_recording*, char*, size_t) = nullptr;
    void (*release)(quilmark_recording*) = nullptr;
    int32_t (*microphone_status)() = nullptr;
    int32_t (*microphone_request)() = nullptr;
};
// quilmark_record_* and the capture bridge's microphone functions (target
// qm_recording_bridge, apart from this pure core).
NativeBridge real_bridge();

// What the thread needs of the application.
class RecorderHost {
public:
    virtual ~RecorderHost() = default;
    virtual void close_border_windows(const std::string& id) = 0;
    virtual void hide_control_window() = 0;
    // Asks the application to exit with code 0.
    virtual void request_exit() = 0;
    // The current saveDirectory setting.
    virtual std::filesystem::path save_directory() = 0;
    // Runs the native tools program; its standard output, or its failure.
    virtual Result<std::string> run_native_tool(const std::vector<std::string>& args) = 0;
};

struct RecordingJob {
    std::string id;
    std::filesystem::path output_path;
    Rect region;
    bool system_audio = false;
    bool microphone = false;
    bool show_cursor = false;
};

// The native failure text: the buffer up to its first NUL, invalid UTF-8
// replaced; "La grabación ha fallado sin dar motivo" when empty.
AppError native_error_text(const char* buffer, size_t capacity);

// "<target's folder>/<name>".
std::filesystem::path sibling_path(const std::filesystem::path& target, const std::string& name);

// Joins the segments with the tools program into assembly-<uuid>.mp4 beside
// the target and copies that over the target.
Status join_segments(RecorderHost& host, const std::filesystem::path& target,
                     const std::vector<std::filesystem::path>& segments);

// Steps 3-5 of recording_save_as once a file is chosen: keeps the joined
// movie when it is already there, else joins the segments into it, copies it
// to `chosen`, marks the session saved and deletes what is no longer needed.
Status save_recording_as(SessionSlot& slot, RecorderHost& host, const std::string& id,
                         const std::filesystem::path& output, const std::vector<std::filesystem::path>& segments,
                         bool assembled, const std::filesystem::path& chosen);

// Recordings that never reached their end (the application was killed or
// crashed while recording, or quit before a failed save was retried): in
// each folder of `recordings`, the kept segments (or the joined movie) are
// joined and copied under a new name into `save_dir`, and the folder goes.
// The movies saved, in the folders' order; a folder that fails stays as it is.
std::vector<std::filesystem::path> recover_leftovers(RecorderHost& host, const std::filesystem::path& recordings,
                                                     const std::filesystem::path& save_dir);

// The thread's body, from the countdown to the final phase. `quit_pending`
// is read and cleared at the end.
void run_recording(SessionSlot& slot, RecorderHost& host, const NativeBridge& bridge, ControlReceiver receiver,
                   RecordingJob job, std::atomic<bool>& quit_pending);

}  // namespace quilmark::recording

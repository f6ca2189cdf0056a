/*
 * Runs one screen recording on its own thread and turns it into a saved movie. run_recording
 * checks the microphone, makes the folder, counts down three one-second ticks, and then records
 * numbered segment files beside the output, polling the native status and the control channel
 * every 100 ms until pause, stop or cancel. Each segment large enough to count is mirrored into
 * the session, and at the end join_segments has the tools program join them into a temporary
 * assembly file that is copied over the output. The final steps copy the output into the save
 * folder under a new name, set the final phase, close windows, delete what is no longer needed and
 * may request exit. save_recording_as retries a failed save, and recover_leftovers rebuilds movies
 * from folders left behind. All shared state goes through the SessionSlot.
 */
#include "recording/recorder.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "naming/naming.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The size of every native message buffer here; native_error_text never reads past it.
constexpr size_t kMessageCapacity = 2048;
// The microphone is there when the sound server offers a default source;
// there is no permission to grant.
constexpr const char* kNoMicrophone =
    "No hay micrófono disponible: ningún servidor de sonido responde o no ofrece entrada de audio.";

std::string lossy(const std::string& bytes) { return text::lossy_utf8(bytes); }

// failed reports a nonzero return. The error text is built in every case, and callers use it only
// when failed is true.
AppError stop_native(const NativeBridge& bridge, quilmark_recording* handle, bool& failed) {
    char buffer[kMessageCapacity] = {};
    failed = bridge.stop(handle, buffer, sizeof buffer) != 0;
    return native_error_text(buffer, sizeof buffer);
}

// Files that cannot be measured, or that hold at most 1024 bytes, are not counted as kept
// segments.
bool segment_kept(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size > 1024;
}

// Copies into a name reserved (created empty) for it; a failed copy gives
// the name back, so no empty movie stays in the folder.
Status copy_to_reserved(const fs::path& source, const fs::path& reserved) {
    // On a failed copy, the reserved name is removed and the removal's own error is dropped.
    Status copied = storage::copy_file_atomic(source, reserved);
    if (!copied) {
        std::error_code ec;
        fs::remove(reserved, ec);
    }
    return copied;
}

// segment-<k>.mov: k; else none.
std::optional<unsigned long> segment_number(const std::string& name) {
    // For example, "segment-12.mov" gives 12. "segment-.mov" fails the size check, and
    // "segment-1a.mov" fails the digit check.
    constexpr std::string_view prefix = "segment-", suffix = ".mov";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // A limit of nine digits keeps the value at most 999999999, so std::stoul cannot overflow.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return std::nullopt;
    return std::stoul(digits);
}

}  // namespace

std::vector<fs::path> recover_leftovers(RecorderHost& host, const fs::path& recordings, const fs::path& save_dir) {
    std::vector<fs::path> saved;
    std::error_code ec;
    std::vector<fs::path> folders;
    // An iteration error just ends the listing early. Entries that are not directories are
    // skipped.
    for (const auto& entry : fs::directory_iterator(recordings, ec))
        if (entry.is_directory(ec)) folders.push_back(entry.path());
    // Sorted by path, which gives the order of the returned list.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        std::vector<std::pair<unsigned long, fs::path>> numbered;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            auto k = segment_number(entry.path().filename().string());
            if (k && segment_kept(entry.path())) numbered.emplace_back(*k, entry.path());
        }
        // Pairs sort by number first, so segment-10 comes after segment-2.
        std::sort(numbered.begin(), numbered.end());
        std::vector<fs::path> segments;
        for (auto& [k, path] : numbered) segments.push_back(path);
        const fs::path joined = folder / "capture.mp4";
        // With no segments, any capture.mp4 already in the folder is used as is. A failed join
        // leaves the folder untouched.
        if (!segments.empty() && !join_segments(host, joined, segments)) continue;
        std::error_code size_ec;
        const auto size = fs::file_size(joined, size_ec);
        // A missing or empty joined movie skips the folder.
        if (size_ec || size == 0) continue;
        auto dest = naming::unique_file_name(save_dir, "mp4");
        if (!dest || !copy_to_reserved(joined, *dest)) continue;
        saved.push_back(*dest);
        // The folder is deleted only after its movie has been copied.
        fs::remove_all(folder, ec);
    }
    return saved;
}

AppError native_error_text(const char* buffer, size_t capacity) {
    // Bounded by both the caller's capacity and kMessageCapacity, so a buffer with no NUL is not
    // read past.
    const size_t n = strnlen(buffer, std::min(capacity, kMessageCapacity));
    std::string text = lossy(std::string(buffer, n));
    if (text.empty()) text = "La grabación ha fallado sin dar motivo";
    return AppError::msg(std::move(text));
}

fs::path sibling_path(const fs::path& target, const std::string& name) { return target.parent_path() / name; }

Status join_segments(RecorderHost& host, const fs::path& target, const std::vector<fs::path>& segments) {
    if (segments.empty()) return AppError::msg("未录到可用的视频帧");
    // A UUID name beside the target keeps concurrent joins apart and never writes into the target
    // directly.
    const fs::path assembly = sibling_path(target, "assembly-" + paths::new_uuid() + ".mp4");
    std::vector<std::string> args{"join", assembly.string()};
    for (const auto& s : segments) args.push_back(s.string());
    auto ran = host.run_native_tool(args);
    Status result;
    if (!ran) {
        result = ran.take_error();
    } else {
        std::error_code ec;
        auto size = fs::file_size(assembly, ec);
        if (ec) result = AppError::io(ec);
        else if (size == 0) result = AppError::msg("视频合并未生成有效结果，分段已保留");
        else result = storage::copy_file_atomic(assembly, target);
    }
    std::error_code ec;
    // The assembly file is removed on every path, successful or not.
    fs::remove(assembly, ec);
    return result;
}

Status save_recording_as(SessionSlot& slot, RecorderHost& host, const std::string& id, const fs::path& output,
                         const std::vector<fs::path>& segments, bool assembled, const fs::path& chosen) {
    std::error_code ec;
    // The joined movie is reused only when it was marked as assembled and is still a non-empty
    // regular file. Any filesystem error leads to a fresh join.
    const bool keep = assembled && fs::is_regular_file(output, ec) && fs::file_size(output, ec) > 0 && !ec;
    if (!keep) QM_TRY(join_segments(host, output, segments));
    // Marked before the copy, so a retry after a failed copy reuses the joined movie instead of
    // joining again.
    slot.with_session(id, [](RecordingSession& s) { s.assembled = true; });
    QM_TRY(storage::copy_file_atomic(output, chosen));
    // The phase is written directly rather than through set_phase.
    slot.with_session(id, [&](RecordingSession& s) {
        s.path = text::lossy_utf8(chosen.string());
        s.error.reset();
        s.phase = RecordingPhase::Saved;
    });
    // Files equivalent to the chosen path are kept, so saving over the output or a segment does
    // not delete the saved movie. Comparison and removal errors are ignored.
    auto same = [&](const fs::path& p) {
        std::error_code e;
        return fs::equivalent(p, chosen, e);
    };
    if (!same(output)) fs::remove(output, ec);
    for (const auto& seg : segments)
        if (!same(seg)) fs::remove(seg, ec);
    // Announced after the session writes, with the lock no longer held.
    slot.emit_recording_status();
    return {};
}

void run_recording(SessionSlot& slot, RecorderHost& host, const NativeBridge& bridge, ControlReceiver receiver,
                   RecordingJob job, std::atomic<bool>& quit_pending) {
    using Kind = ControlReceiver::Received::Kind;
    std::vector<fs::path> kept;
    bool cancelled = false;
    std::optional<AppError> failure;
    // Keeps the session's segment list in step with kept, so a later save or retry sees every
    // segment recorded.
    auto copy_segments = [&] { slot.with_session(job.id, [&](RecordingSession& s) { s.segments = kept; }); };

    // Runs as an immediately called lambda, so any failing step can return and still reach the end
    // steps 6 to 11.
    [&] {
        // 1. Microphone.
        if (job.microphone) {
            int32_t st = bridge.microphone_status();
            // A status of 0 triggers a request. Only 3, given directly or after the request, lets
            // the recording go on.
            if (st == 0) st = bridge.microphone_request();
            if (st != 3) {
                failure = AppError::msg(kNoMicrophone);
                return;
            }
        }
        // 2. Folder.
        std::error_code ec;
        fs::create_directories(job.output_path.parent_path(), ec);
        if (ec) {
            failure = AppError::io(ec);
            return;
        }
        // 3. Countdown.
        for (uint8_t n = 3; n >= 1; --n) {
            slot.with_session(job.id, [&](RecordingSession& s) {
                s.phase = RecordingPhase::Countdown;
                s.countdown = n;
            });
            slot.emit_recording_status();
            auto got = receiver.recv(1000ms);
            // During the countdown, a dropped sender cancels, whereas while recording it stops and
            // keeps the footage.
            if (got.kind == Kind::Disconnected || (got.kind == Kind::Message && (got.text == "stop" || got.text == "cancel"))) {
                cancelled = true;
                return;
            }
        }
        // 4. Segments.
        for (unsigned k = 0;; ++k) {
            // The name matches the pattern that segment_number parses during recovery.
            const fs::path segment = sibling_path(job.output_path, "segment-" + std::to_string(k) + ".mov");
            const std::string segment_text = segment.string();
            // An embedded NUL would cut the path short at c_str(), so it fails instead.
            if (segment_text.find('\0') != std::string::npos) {
                failure = AppError::msg("Invalid recording path");
                return;
            }
            char buffer[kMessageCapacity] = {};
            quilmark_recording* handle = nullptr;
            if (bridge.start(double(job.region.x), double(job.region.y), double(job.region.width),
                             double(job.region.height), segment_text.c_str(), job.system_audio, job.microphone,
                             job.show_cursor, &handle, buffer, sizeof buffer) != 0) {
                failure = native_error_text(buffer, sizeof buffer);
                return;
            }
            if (!handle) {
                failure = AppError::msg("Native recording returned no session");
                return;
            }
            // Set after every successful start, including each resume after a pause.
            slot.set_phase(job.id, RecordingPhase::Recording, std::nullopt);
            std::string action;
            std::optional<AppError> status_failure;
            for (;;) {
                // Cleared before each poll, so text from an earlier call cannot be read as a new
                // failure.
                std::memset(buffer, 0, sizeof buffer);
                if (bridge.status(handle, buffer, sizeof buffer) != 0) {
                    status_failure = native_error_text(buffer, sizeof buffer);
                    break;
                }
                // Messages other than pause, stop or cancel, such as resume, are ignored while
                // recording.
                auto got = receiver.recv(100ms);
                if (got.kind == Kind::Disconnected) {
                    action = "stop";
                    break;
                }
                if (got.kind == Kind::Message &&
                    (got.text == "pause" || got.text == "stop" || got.text == "cancel")) {
                    action = got.text;
                    break;
                }
            }
            if (status_failure) {
                bool ignored = false;
                (void)stop_native(bridge, handle, ignored);
                if (segment_kept(segment)) kept.push_back(segment);
                copy_segments();
                bridge.release(handle);
                failure = std::move(status_failure);
                return;
            }
            // The phase changes before the native stop, so the pages show Paused or Finalizing
            // while the stop runs.
            slot.set_phase(job.id, action == "pause" ? RecordingPhase::Paused : RecordingPhase::Finalizing,
                           std::nullopt);
            bool stop_failed = false;
            AppError stop_error = stop_native(bridge, handle, stop_failed);
            if (segment_kept(segment)) kept.push_back(segment);
            copy_segments();
            // The handle is given back exactly once, whatever follows.
            bridge.release(handle);
            handle = nullptr;
            // A failed stop ends the run as a failure, but any segment already written stays in
            // kept.
            if (stop_failed) {
                failure = std::move(stop_error);
                return;
            }
            if (action == "stop") break;
            if (action == "cancel") {
                cancelled = true;
                return;
            }
            // Paused: wait for resume, stop or cancel.
            std::string next;
            for (;;) {
                // Waits with no limit while paused. Only resume, stop, cancel or a dropped sender
                // ends the wait.
                auto got = receiver.recv(std::nullopt);
                if (got.kind == Kind::Disconnected) {
                    next = "stop";
                    break;
                }
                if (got.kind == Kind::Message &&
                    (got.text == "resume" || got.text == "stop" || got.text == "cancel")) {
                    next = got.text;
                    break;
                }
            }
            if (next == "stop") {
                slot.set_phase(job.id, RecordingPhase::Finalizing, std::nullopt);
                break;
            }
            if (next == "cancel") {
                cancelled = true;
                return;
            }
        }
        // 5. Join.
        slot.set_phase(job.id, RecordingPhase::Finalizing, std::nullopt);
        // With no kept segment, join_segments fails, which gives a failure with nothing to retry.
        auto joined = join_segments(host, job.output_path, kept);
        if (!joined) {
            failure = joined.take_error();
            return;
        }
        // Lets save_recording_as reuse this joined movie instead of joining again.
        slot.with_session(job.id, [](RecordingSession& s) { s.assembled = true; });
    }();

    // 6. End.
    copy_segments();
    RecordingPhase final_phase = RecordingPhase::Saved;
    std::optional<std::string> path, error;
    if (cancelled) {
        final_phase = RecordingPhase::Cancelled;
    } else if (failure) {
        error = failure->display();
        std::error_code ec;
        // Only a joined movie that exists is reported as the path.
        if (fs::is_regular_file(job.output_path, ec)) path = job.output_path.string();
        // A failure with no segment falls back to Preparing. Otherwise it is SaveFailed, and step
        // 10 leaves the files in place for a retry.
        final_phase = kept.empty() ? RecordingPhase::Preparing : RecordingPhase::SaveFailed;
    } else {
        slot.set_phase(job.id, RecordingPhase::Saving, std::nullopt);
        fs::path save_dir;
        // The session's save folder is used, or the host's current setting when the session is
        // gone.
        if (!slot.with_session(job.id, [&](RecordingSession& s) { save_dir = s.save_dir; }))
            save_dir = host.save_directory();
        Status saved = [&]() -> Status {
            std::error_code ec;
            fs::create_directories(save_dir, ec);
            if (ec) return AppError::io(ec);
            // Reserves a new name. copy_to_reserved gives the name back if the copy fails.
            auto dest = naming::unique_file_name(save_dir, "mp4");
            if (!dest) return dest.take_error();
            QM_TRY(copy_to_reserved(job.output_path, *dest));
            path = dest->string();
            return {};
        }();
        if (!saved) {
            final_phase = RecordingPhase::SaveFailed;
            // On a failed copy, the path points at the joined movie, which step 10 then keeps.
            path = job.output_path.string();
            error = saved.error().display();
        }
    }
    // 7.
    slot.with_session(job.id, [&](RecordingSession& s) {
        s.path = path ? std::optional<std::string>(lossy(*path)) : std::nullopt;
        s.countdown = 0;
    });
    // 8. Windows.
    if (final_phase != RecordingPhase::Preparing) host.close_border_windows(job.id);
    if (final_phase == RecordingPhase::Cancelled) host.hide_control_window();
    // 9.
    slot.set_phase(job.id, final_phase, error);
    // 10.
    if (final_phase == RecordingPhase::Saved || final_phase == RecordingPhase::Cancelled) {
        std::error_code ec;
        for (const auto& s : kept) fs::remove(s, ec);
        fs::remove(job.output_path, ec);
    }
    // 11.
    if (quit_pending.exchange(false, std::memory_order_acq_rel) && final_phase != RecordingPhase::SaveFailed)
        host.request_exit();
}

}  // namespace quilmark::recording

// The recording thread with a scripted bridge and a fake application: the
// phases it announces, the files it keeps, and how each way out ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_bridge.hpp"
#include "paths/paths.hpp"
#include "recording/recorder.hpp"

namespace quilmark::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts every host call. run_native_tool stands in for the join by concatenating arguments 2 and
// later into argument 1, so the joined size equals the sum of the segment sizes.
class FakeHost final : public RecorderHost {
public:
    void close_border_windows(const std::string&) override { ++borders_closed; }
    void hide_control_window() override { ++control_hidden; }
    void request_exit() override { ++exits; }
    fs::path save_directory() override { return "/nonexistent"; }
    Result<std::string> run_native_tool(const std::vector<std::string>& args) override {
        ++joins;
        joined_args.push_back(args);
        // The join: the segments' bytes one after the other.
        std::ofstream out(args.at(1), std::ios::binary);
        for (size_t i = 2; i < args.size(); ++i) {
            std::ifstream in(args[i], std::ios::binary);
            out << in.rdbuf();
        }
        return std::string("{}");
    }
    std::atomic<int> borders_closed{0}, control_hidden{0}, exits{0}, joins{0};
    std::vector<std::vector<std::string>> joined_args;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        auto dir = paths::make_unique_temp_dir("qm-recorder-test-");
        ASSERT_TRUE(dir);
        root_ = *dir;
        save_dir_ = root_ / "saved";
        // The slot announces each phase as a JSON payload. The callback records the phase and
        // wakes wait_phase; when lose_movie_when_saving_ is set, it first deletes the joined movie
        // at the "saving" phase.
        slot_ = std::make_unique<SessionSlot>([this](const std::string& payload) {
            auto j = nlohmann::json::parse(payload);
            // The joined movie vanishes as the save begins: its copy fails.
            if (lose_movie_when_saving_ && j["phase"] == "saving") fs::remove(output());
            std::lock_guard l(mutex_);
            phases_.push_back(j["phase"].get<std::string>());
            cv_.notify_all();
        });
    }
    void TearDown() override {
        if (thread_.joinable()) thread_.join();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Segments are written beside this file as segment-N.mov in the same r1 folder.
    fs::path output() const { return root_ / "recordings" / "r1" / "capture.mp4"; }

    // A prepared session handed to a running thread; the countdown is
    // shortened by three dropped messages.
    void start(bool microphone = false) {
        auto [sender, receiver] = make_control_channel();
        sender->send("resume");
        sender->send("resume");
        sender->send("resume");
        {
            // The session has to be in the slot before the thread starts, because run_recording
            // looks it up under the same lock.
            std::lock_guard l(slot_->lock());
            RecordingSession s;
            s.id = "r1";
            s.phase = RecordingPhase::Starting;
            s.output_path = output();
            s.save_dir = save_dir_;
            s.controls_ready = true;
            s.control_sender = std::move(sender);
            slot_->slot() = std::move(s);
        }
        RecordingJob job{"r1", output(), Rect{0, 0, 100, 100}, true, microphone, false};
        // mutable lets the lambda move the receiver it captured into run_recording. The thread
        // gets a fresh function table but shares the Script and counters.
        thread_ = std::thread([this, job, rx = std::move(receiver)]() mutable {
            run_recording(*slot_, host_, fake::bridge(), std::move(rx), job, quit_);
        });
    }
    // Sends under the slot lock because the recording thread may touch the session at the same
    // moment; a dropped sender fails the test.
    void send(const std::string& action) {
        std::lock_guard l(slot_->lock());
        ASSERT_TRUE(slot_->slot()->control_sender->send(action));
    }
    // Waits up to 10 seconds and looks only at the latest announced phase, so it returns true only
    // if that phase is still the newest one.
    bool wait_phase(const std::string& phase) {
        std::unique_lock l(mutex_);
        return cv_.wait_for(l, 10s, [&] { return !phases_.empty() && phases_.back() == phase; });
    }
    void finish() { thread_.join(); }
    // Consecutive repeats folded.
    std::vector<std::string> phase_path() {
        std::lock_guard l(mutex_);
        std::vector<std::string> out;
        for (const auto& p : phases_)
            if (out.empty() || out.back() != p) out.push_back(p);
        return out;
    }
    // Dereferences the snapshot, so a session must exist in the slot.
    RecordingStatus status() { return *slot_->status_snapshot(); }

    fs::path root_, save_dir_;
    std::unique_ptr<SessionSlot> slot_;
    FakeHost host_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> lose_movie_when_saving_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> phases_;
};

// The pause closes segment-0 and the resume opens segment-1. The saved movie is both 4096-byte
// segments joined, and the movie, both segments and both handles are gone. The border is closed
// once and the control window stays visible.
TEST_F(RecorderTest, PauseResumeStopJoinsTwoSegmentsSavesAndCleansUp) {
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("pause");
    ASSERT_TRUE(wait_phase("paused"));
    send("resume");
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    EXPECT_EQ(phase_path(), (std::vector<std::string>{"countdown", "recording", "paused", "recording", "finalizing",
                                                      "saving", "saved"}));
    const auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::Saved);
    ASSERT_TRUE(st.path);
    EXPECT_EQ(fs::path(*st.path).parent_path(), save_dir_);
    EXPECT_EQ(fs::file_size(*st.path), 2u * 4096u);
    EXPECT_EQ(fake::started_paths, (std::vector<std::string>{(output().parent_path() / "segment-0.mov").string(),
                                                              (output().parent_path() / "segment-1.mov").string()}));
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(fs::exists(output().parent_path() / "segment-0.mov"));
    EXPECT_FALSE(fs::exists(output().parent_path() / "segment-1.mov"));
    EXPECT_EQ(fake::releases.load(), 2);
    EXPECT_EQ(fake::live_handles.load(), 0);
    EXPECT_EQ(host_.borders_closed.load(), 1);
    EXPECT_EQ(host_.control_hidden.load(), 0);
    EXPECT_EQ(st.countdown, 0);
}

// Runs on the test thread with cancel already queued, so it returns before any start; both the
// border and the control window are closed.
TEST_F(RecorderTest, CancelDuringCountdownRecordsNothing) {
    auto [sender, receiver] = make_control_channel();
    sender->send("cancel");
    {
        std::lock_guard l(slot_->lock());
        RecordingSession s;
        s.id = "r1";
        s.output_path = output();
        slot_->slot() = std::move(s);
    }
    run_recording(*slot_, host_, fake::bridge(), std::move(receiver), RecordingJob{"r1", output(), {}, false, false, false},
                  quit_);
    EXPECT_EQ(status().phase, RecordingPhase::Cancelled);
    EXPECT_EQ(fake::starts.load(), 0);
    EXPECT_EQ(host_.borders_closed.load(), 1);
    EXPECT_EQ(host_.control_hidden.load(), 1);
}

// A segment of 1024 bytes counts as empty. The session falls back to Preparing with an error,
// nothing is joined, and the segment stays on disk.
TEST_F(RecorderTest, StopBeforeAnyFrameFallsBackToPreparing) {
    fake::script.segment_bytes = 1024;  // not larger than 1024: not kept
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    const auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::Preparing);
    EXPECT_EQ(st.error, "未录到可用的视频帧");
    EXPECT_EQ(host_.joins.load(), 0);
    EXPECT_EQ(host_.borders_closed.load(), 0);  // the user may start again
    EXPECT_TRUE(fs::exists(output().parent_path() / "segment-0.mov"));
    EXPECT_EQ(fake::releases.load(), 1);
}

TEST_F(RecorderTest, UnwritableSaveFolderThenSaveAsWithoutJoiningAgain) {
    fs::create_directories(root_);
    std::ofstream(root_ / "file") << "x";
    // A path under a regular file cannot be created, so the save into it must fail.
    save_dir_ = root_ / "file" / "sub";
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::SaveFailed);
    // After the failed save, the joined movie stays at the output path, and the session keeps it
    // as assembled.
    EXPECT_EQ(st.path, output().string());
    EXPECT_TRUE(st.error.has_value());
    EXPECT_TRUE(fs::exists(output()));
    EXPECT_EQ(host_.joins.load(), 1);

    RecordingSession copy_of;
    slot_->with_session("r1", [&](RecordingSession& s) {
        copy_of.segments = s.segments;
        copy_of.assembled = s.assembled;
    });
    EXPECT_TRUE(copy_of.assembled);
    const fs::path chosen = root_ / "chosen.mp4";
    // Because the session is already assembled, saving under a new name copies the movie rather
    // than joining again, so joins stays at 1 and the output file is removed.
    ASSERT_TRUE(save_recording_as(*slot_, host_, "r1", output(), copy_of.segments, copy_of.assembled, chosen));
    EXPECT_EQ(host_.joins.load(), 1);
    st = status();
    EXPECT_EQ(st.phase, RecordingPhase::Saved);
    EXPECT_EQ(st.path, chosen.string());
    EXPECT_FALSE(st.error.has_value());
    EXPECT_EQ(fs::file_size(chosen), 4096u);
    EXPECT_FALSE(fs::exists(output()));
}

// The copy fails because its source has vanished; the save folder exists but holds no partial
// movie, and the segment is kept.
TEST_F(RecorderTest, FailedCopyIntoTheSaveFolderLeavesNoEmptyMovie) {
    lose_movie_when_saving_ = true;
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    const auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::SaveFailed);
    EXPECT_TRUE(st.error.has_value());
    ASSERT_TRUE(fs::is_directory(save_dir_));
    EXPECT_TRUE(fs::is_empty(save_dir_));
    EXPECT_TRUE(fs::exists(output().parent_path() / "segment-0.mov"));
}

// Folder a sorts its segments by number, so 10 comes after 2, and it leaves out the 1024-byte
// segment, giving 1500 + 2000 + 3000 = 6500 bytes. Folder c's movie is saved without a join, b
// stays, and d is ignored.
TEST_F(RecorderTest, LeftoversAreJoinedIntoTheSaveFolderAtStart) {
    const fs::path recordings = root_ / "recordings";
    auto write = [](const fs::path& p, size_t bytes, char fill) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(bytes, fill);
    };
    // Killed while recording: segments in recording order (10 after 2), a
    // segment of 1024 bytes or less left out.
    write(recordings / "a" / "segment-10.mov", 3000, 'c');
    write(recordings / "a" / "segment-2.mov", 2000, 'b');
    write(recordings / "a" / "segment-0.mov", 1500, 'a');
    write(recordings / "a" / "segment-3.mov", 1024, 'x');
    // Nothing worth keeping: stays as it is.
    write(recordings / "b" / "segment-0.mov", 10, 'y');
    // A joined movie whose save failed, its segments already gone.
    write(recordings / "c" / "capture.mp4", 5000, 'm');
    // The folder of a saved recording: empty.
    fs::create_directories(recordings / "d");

    const auto saved = recover_leftovers(host_, recordings, save_dir_);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(host_.joined_args.size(), 1u);
    const auto& join = host_.joined_args[0];
    EXPECT_EQ(std::vector<std::string>(join.begin() + 2, join.end()),
              (std::vector<std::string>{(recordings / "a" / "segment-0.mov").string(),
                                        (recordings / "a" / "segment-2.mov").string(),
                                        (recordings / "a" / "segment-10.mov").string()}));
    for (const auto& movie : saved) {
        EXPECT_EQ(movie.parent_path(), save_dir_);
        EXPECT_TRUE(movie.filename().string().starts_with("dornavel-")) << movie;
        EXPECT_EQ(movie.extension(), ".mp4");
    }
    EXPECT_EQ(fs::file_size(saved[0]), 6500u);
    EXPECT_EQ(fs::file_size(saved[1]), 5000u);
    EXPECT_FALSE(fs::exists(recordings / "a"));
    EXPECT_FALSE(fs::exists(recordings / "c"));
    EXPECT_TRUE(fs::exists(recordings / "b" / "segment-0.mov"));

    // A second start finds nothing more to say.
    EXPECT_TRUE(recover_leftovers(host_, recordings, save_dir_).empty());
}

// When the save folder cannot be created, nothing is reported as saved and the segment is left in
// place.
TEST_F(RecorderTest, LeftoversStayWhenTheSaveFolderCannotTakeThem) {
    const fs::path recordings = root_ / "recordings";
    fs::create_directories(recordings / "a");
    std::ofstream(recordings / "a" / "segment-0.mov", std::ios::binary) << std::string(4096, 'a');
    std::ofstream(root_ / "file") << "x";
    EXPECT_TRUE(recover_leftovers(host_, recordings, root_ / "file" / "sub").empty());
    EXPECT_TRUE(fs::exists(recordings / "a" / "segment-0.mov"));
}

// A status of 2 ends the thread on its own, before any start, so no stop is sent; the session goes
// back to Preparing with the error text.
TEST_F(RecorderTest, MissingMicrophoneFailsBeforeAnySegment) {
    fake::script.microphone_status = 2;
    start(true);
    finish();
    const auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::Preparing);
    // No permission exists here to speak of: no server or no input.
    EXPECT_EQ(st.error,
              "No hay micrófono disponible: ningún servidor de sonido responde o no ofrece entrada de audio.");
    EXPECT_EQ(fake::starts.load(), 0);
}

// No stop is sent: the status failure alone ends the recording, with the native text as the error,
// no join, the segment kept and its one handle released.
TEST_F(RecorderTest, NativeFailureWhileRecordingKeepsTheSegment) {
    start();
    ASSERT_TRUE(wait_phase("recording"));
    fake::script.status_failure = "无法写入录屏数据";
    finish();
    const auto st = status();
    EXPECT_EQ(st.phase, RecordingPhase::SaveFailed);
    EXPECT_EQ(st.error, "无法写入录屏数据");
    EXPECT_EQ(host_.joins.load(), 0);
    EXPECT_TRUE(fs::exists(output().parent_path() / "segment-0.mov"));
    EXPECT_EQ(fake::releases.load(), 1);
}

// With a quit pending, a successful save asks the host to exit once and clears the flag.
TEST_F(RecorderTest, QuitPendingExitsAfterSaving) {
    quit_ = true;
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    EXPECT_EQ(status().phase, RecordingPhase::Saved);
    EXPECT_EQ(host_.exits.load(), 1);
    EXPECT_FALSE(quit_.load());
}

// The quit flag is cleared here too, but a failed save never asks the host to exit.
TEST_F(RecorderTest, QuitPendingStaysOpenWhenSavingFails) {
    std::ofstream(root_ / "file") << "x";
    save_dir_ = root_ / "file" / "sub";
    quit_ = true;
    start();
    ASSERT_TRUE(wait_phase("recording"));
    send("stop");
    finish();
    EXPECT_EQ(status().phase, RecordingPhase::SaveFailed);
    EXPECT_EQ(host_.exits.load(), 0);
    EXPECT_FALSE(quit_.load());
}

TEST_F(RecorderTest, DroppedSenderCountsAsStop) {
    start();
    ASSERT_TRUE(wait_phase("recording"));
    // Resetting the sender closes the channel, and the thread then finishes exactly as it would
    // after a stop.
    slot_->with_session("r1", [](RecordingSession& s) { s.control_sender.reset(); });
    finish();
    EXPECT_EQ(status().phase, RecordingPhase::Saved);
}

// An all-zero buffer gives the default message, and the invalid byte 0xff becomes U+FFFD. A buffer
// with no terminator is read to its full size.
TEST(RecorderNativeText, BufferToMessage) {
    char empty[16] = {};
    EXPECT_EQ(native_error_text(empty, sizeof empty).display(), "La grabación ha fallado sin dar motivo");
    char bad[8] = {'a', char(0xff), 'b', 0};
    EXPECT_EQ(native_error_text(bad, sizeof bad).display(), "a\xEF\xBF\xBD"
                                                            "b");
    char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within the buffer
    EXPECT_EQ(native_error_text(full, sizeof full).display(), "abcd");
}

}  // namespace
}  // namespace quilmark::recording

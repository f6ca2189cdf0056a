#pragma once
// A recording run by the recording thread itself, as the application runs
// it, through the real bridge and the real tools program: its session in a
// slot that keeps the phases it announces, and its controls. A test that
// includes it links qm_recording_core, qm_recording_bridge, qm_owned_process
// and nlohmann_json.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "owned_process/owned_process.hpp"
#include "recording/recorder.hpp"

namespace test_support {

// What the recording thread needs of the application: the tools program at
// `program`, and nothing else; it counts the joins and the exits asked for.
class ToolsHost final : public quilmark::recording::RecorderHost {
public:
    explicit ToolsHost(std::string program) : program_(std::move(program)) {}
    void close_border_windows(const std::string&) override {}
    void hide_control_window() override {}
    void request_exit() override { ++exits; }
    std::filesystem::path save_directory() override { return {}; }
    quilmark::Result<std::string> run_native_tool(const std::vector<std::string>& args) override {
        ++joins;
        return quilmark::owned_process::run_program(program_, args, quilmark::owned_process::time_limit_for(args));
    }
    std::atomic<int> joins{0}, exits{0};

private:
    std::string program_;
};

// Session "r1" recording `region` with the system's sound into `output`, on
// a thread of its own from its construction on. The test sends it "stop"
// and joins it before it ends.
class RecordingRun {
public:
    RecordingRun(ToolsHost& host, const std::filesystem::path& output, const std::filesystem::path& save_dir,
                 quilmark::Rect region)
        : slot_([this](const std::string& payload) {
              std::lock_guard l(mutex_);
              phases_.push_back(nlohmann::json::parse(payload)["phase"].get<std::string>());
              changed_.notify_all();
          }) {
        namespace rec = quilmark::recording;
        auto [sender, receiver] = rec::make_control_channel();
        controls_ = sender.get();
        {
            std::lock_guard l(slot_.lock());
            rec::RecordingSession s;
            s.id = "r1";
            s.phase = rec::RecordingPhase::Starting;
            s.output_path = output;
            s.save_dir = save_dir;
            s.controls_ready = true;
            s.control_sender = std::move(sender);
            slot_.slot() = std::move(s);
        }
        thread_ = std::thread([this, &host, output, region, rx = std::move(receiver)]() mutable {
            rec::run_recording(slot_, host, rec::real_bridge(), std::move(rx),
                               rec::RecordingJob{"r1", output, region, true, false, false}, quit_);
        });
    }

    // Waits up to 30 s for `phase` to be the last one announced.
    bool wait_phase(const char* phase) {
        std::unique_lock l(mutex_);
        return changed_.wait_for(l, std::chrono::seconds(30),
                                 [&] { return !phases_.empty() && phases_.back() == phase; });
    }
    // One of the controls: "pause", "resume", "stop".
    bool send(std::string action) { return controls_->send(std::move(action)); }
    void join() { thread_.join(); }

    // Every phase announced so far, in order.
    std::vector<std::string> phases() {
        std::lock_guard l(mutex_);
        return phases_;
    }
    quilmark::recording::SessionSlot& slot() { return slot_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> phases_;
    quilmark::recording::SessionSlot slot_;
    quilmark::recording::ControlSender* controls_ = nullptr;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace test_support

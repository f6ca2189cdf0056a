#pragma once
// The real application in an end-to-end test, in folders of its own: its
// settings, data and temporary files (where --crono writes its log) live
// under a fresh temporary root that goes away with the test, and every
// process the test keeps in `running_` is stopped at its end.
#include <gtest/gtest.h>

#include "test_support/polling.hpp"
#include "test_support/processes.hpp"
#include "test_support/timing_log.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class AppInPrivateFolders : public ::testing::Test {
protected:
    // `prefix` begins the temporary root's name, so that a root left behind
    // tells which test made it.
    explicit AppInPrivateFolders(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/harness";
        const char* build = std::getenv("QUILMARK_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        build_ = build;
        std::string root = (std::filesystem::temp_directory_path() / (prefix_ + "XXXXXX")).string();
        ASSERT_NE(mkdtemp(root.data()), nullptr) << root;
        root_ = root;
        for (const char* d : {"config", "data", "tmp"}) std::filesystem::create_directories(root_ / d);
        std::filesystem::permissions(root_ / "tmp", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        env_ = current_environment();
        set_variable(env_, "XDG_CONFIG_HOME", (root_ / "config").string());
        set_variable(env_, "XDG_DATA_HOME", (root_ / "data").string());
        set_variable(env_, "TMPDIR", (root_ / "tmp").string());
    }
    void TearDown() override {
        for (pid_t p : running_) stop(p);
        if (root_.empty()) return;
        // Other processes of a stopped group (a browser's helpers) may still
        // be writing into the root as they exit: try again for a while.
        std::error_code gone;
        for (int i = 0; i < 50; ++i) {
            std::filesystem::remove_all(root_, gone);
            if (!gone) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "could not remove " << root_ << ": " << gone.message();
    }

    std::filesystem::path settings_file() const { return root_ / "config" / "com.halvo.dornavel" / "settings.json"; }
    void write_settings(const nlohmann::json& s) { write_settings_text(s.dump()); }
    // Text goes through write_settings_text; as json it would be one string.
    void write_settings(const char*) = delete;
    // The file exactly as `text` has it.
    void write_settings_text(const std::string& text) {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }

    // A script that starts the application with its arguments and, when it
    // ends, writes its exit status into <root>/status.
    std::filesystem::path write_status_wrapper() const {
        const std::filesystem::path wrapper = root_ / "quilmark-status.sh";
        std::ofstream(wrapper) << "#!/bin/sh\n\"" << (build_ / "quilmark").string() << "\" \"$@\"\necho $? > \""
                               << (root_ / "status").string() << "\"\n";
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        return wrapper;
    }

    std::filesystem::path crono_log() const { return root_ / "tmp" / "dornavel" / "crono.log"; }
    std::string crono() const { return read_file(crono_log()); }

    // The application's process: this build's binary with this test's data
    // folder; -1 when there is none.
    pid_t app_pid() const {
        namespace fs = std::filesystem;
        const std::string binary = fs::canonical(build_ / "quilmark").string();
        const std::string marker = "XDG_DATA_HOME=" + (root_ / "data").string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec).string() != binary) continue;
            std::string env = read_file(e.path() / "environ");
            for (char& c : env)
                if (c == '\0') c = '\n';
            if ((env + "\n").find(marker + "\n") != std::string::npos) return pid_t(std::stoi(name));
        }
        return -1;
    }
    // When the log last marked `stage`, in milliseconds (see timing_log.hpp).
    std::optional<double> mark_ms(const std::string& stage) const { return last_mark_ms(crono(), stage); }
    // How many times the log has marked `stage`.
    size_t marks(const std::string& stage) const {
        size_t n = 0;
        const std::string log = crono();
        const std::string line_end = "\t" + stage + "\n";
        for (size_t at = log.find(line_end); at != std::string::npos; at = log.find(line_end, at + 1)) ++n;
        return n;
    }

    // Ends the capture that a trigger started, once an overlay of it has
    // shown, with Escape as a user does: the overlays hold the keyboard
    // while a capture is open, so the next shortcut needs it ended.
    void end_capture() {
        auto shown = [&] {
            size_t n = 0;
            const std::string log = crono();
            for (size_t at = log.find("\tmostrada-"); at != std::string::npos; at = log.find("\tmostrada-", at + 1)) ++n;
            return n;
        };
        EXPECT_TRUE(wait_for([&] { return shown() > overlays_shown_; }, std::chrono::seconds(20))) << crono();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the other displays' overlays
        EXPECT_EQ(std::system("xdotool key Escape"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        overlays_shown_ = shown();
    }

    // `args` in the private environment (see test_support::spawn).
    pid_t spawn(std::vector<std::string> args, const std::filesystem::path& err = {}, bool own_group = false) {
        return test_support::spawn(std::move(args), env_, err, own_group);
    }

    // Starts the application with `args` and --crono, its errors in app.err,
    // and waits for its main page to be ready.
    pid_t start_app(std::vector<std::string> args = {}) {
        args.insert(args.begin(), (build_ / "quilmark").string());
        args.push_back("--crono");
        pid_t p = spawn(std::move(args), root_ / "app.err");
        running_.push_back(p);
        EXPECT_TRUE(wait_for([&] { return crono().find("pagina-lista main") != std::string::npos; },
                             std::chrono::seconds(60)))
            << read_file(root_ / "app.err");
        return p;
    }

    // Runs `args` to its end; answers its exit code, or -1 when it ran past
    // `limit` and was killed.
    int run_to_end(std::vector<std::string> args, const std::filesystem::path& err, std::chrono::milliseconds limit) {
        pid_t p = spawn(std::move(args), err);
        if (auto status = wait_exit(p, limit)) return exit_code(*status);
        kill(p, SIGKILL);
        int st = 0;
        waitpid(p, &st, 0);
        return -1;
    }

    std::filesystem::path build_, root_;
    std::vector<std::string> env_;
    std::vector<pid_t> running_;

private:
    std::string prefix_;
    size_t overlays_shown_ = 0;
};

}  // namespace test_support

// One application process at a time in the user's folders: a start that
// cannot reach the running instance (its own session bus, or none) ends with
// its message and touches none of the running instance's files, its
// recording included; a start while the last instance is still ending waits
// for it to end before it tidies anything, then runs.
#include <gtest/gtest.h>

#include "encode/png.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A clipboard manager that takes the request to save the clipboard and never
// answers it: an application that hands its clipboard over as it quits waits
// for it there, in the middle of its quit work.
class SilentClipboardManager {
public:
    SilentClipboardManager() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD_MANAGER", False), win_, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentClipboardManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool running() const { return dpy_ != nullptr; }
    bool asked() const { return asked_; }

private:
    void serve() {
        const Atom save = XInternAtom(dpy_, "SAVE_TARGETS", False);
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == SelectionRequest && ev.xselectionrequest.target == save) asked_ = true;
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    Display* dpy_ = nullptr;
    Window win_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, asked_{false};
};

// Whether `pid` has ended (its parent may not have collected it yet).
bool ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t after_name = stat.rfind(") ");
    return after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") == 0;
}

// A stopped process goes on when the test ends, whatever happened.
struct Resumed {
    pid_t pid;
    ~Resumed() { kill(pid, SIGCONT); }
};

class FolderHold : public DrivenApp {
protected:
    FolderHold() : DrivenApp("qm-hold-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        write_settings({{"onboarded", true}, {"autoUpdate", false}, {"saveDirectory", (root_ / "saved").string()},
                        {"captureCursor", false}});
        set_variable(env_, "QUILMARK_TELEMETRY_ENABLED", "0");
    }

    fs::path config() const { return root_ / "config" / "com.halvo.dornavel"; }
    fs::path data() const { return root_ / "data" / "com.halvo.dornavel"; }
    fs::path work() const { return root_ / "tmp" / "dornavel"; }

    // What the tidying at a start would remove, in each of the three folders:
    // cut-short writes beside the settings and in the data folder, and a pin.
    std::vector<fs::path> plant_leftovers() {
        const std::vector<fs::path> planted = {config() / "settings.json.3f0c1d2e-5a6b-4c7d-8e9f-0a1b2c3d4e5f.tmp",
                                               data() / "tasks.json.9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d.tmp",
                                               work() / "pins" / "pin-planted.png"};
        for (const fs::path& p : planted) {
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "half";
        }
        return planted;
    }
    static std::set<fs::path> listing(const fs::path& folder) {
        std::set<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) out.insert(e.path());
        return out;
    }
    std::string phase() {
        const json s = call("recording_status");
        return s.contains("ok") && s["ok"].is_object() ? s["ok"]["phase"].get<std::string>() : "";
    }
    size_t saved_movies() {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / "saved", ec)) n += e.path().extension() == ".mp4";
        return n;
    }
};

}  // namespace

// The first instance records, pauses, and has files of its own in each
// folder. A start on a session bus of its own, and one with no session bus,
// each end with status 1 and say which instance holds which folder; every
// file stays, and the first instance's recording resumes and is saved.
TEST_F(FolderHold, AStartOutOfReachOfTheRunningInstanceEndsAndTouchesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const pid_t first = app_pid();
    ASSERT_GT(first, 0);
    const json region{{"region", {{"x", 300}, {"y", 300}, {"width", 320}, {"height", 240}}}};
    ASSERT_EQ(call("recording_prepare", region), (json{{"ok", nullptr}}));
    const std::string id = call("recording_status")["ok"]["id"];
    ASSERT_EQ(call("recording_start", {{"id", id}, {"systemAudio", false}, {"microphone", false}}),
              (json{{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "recording"; }, 30s)) << phase();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "pause"}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "paused"; }, 30s)) << phase();
    const fs::path recording = work() / "recordings" / id;
    ASSERT_TRUE(fs::exists(recording / "segment-0.mov"));

    const std::vector<fs::path> planted = plant_leftovers();
    const auto before = listing(work()), data_before = listing(data()), config_before = listing(config());

    std::vector<std::string> no_bus = env_;
    set_variable(no_bus, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"its own session bus", {"dbus-run-session", "--", (build_ / "quilmark").string()}, env_},
        {"no session bus", {(build_ / "quilmark").string()}, no_bus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path err = root_ / "second.err";
        const pid_t second = test_support::spawn(c.args, c.env, err);
        const auto status = wait_exit(second, 90s);
        if (!status) {
            kill(second, SIGKILL);
            waitpid(second, nullptr, 0);
        }
        ASSERT_TRUE(status) << "the second start ran on\n" << read_file(err);
        EXPECT_EQ(exit_code(*status), 1) << read_file(err);
        EXPECT_NE(read_file(err).find("otra instancia (proceso " + std::to_string(first) +
                                      ") sigue usando la carpeta " + data().string()),
                  std::string::npos)
            << read_file(err);
        for (const fs::path& p : planted) EXPECT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(listing(work()), before);
        EXPECT_EQ(listing(data()), data_before);
        EXPECT_EQ(listing(config()), config_before);
        EXPECT_EQ(saved_movies(), 0u);
    }

    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "resume"}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return phase() == "recording"; }, 30s)) << phase();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(call("recording_control", {{"id", id}, {"action", "stop"}}), (json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for([&] { return phase() == "saved"; }, 60s)) << call("recording_status").dump();
    EXPECT_EQ(saved_movies(), 1u);
}

// The first instance quits with a picture on the clipboard and is held in
// its quit work, handing it to a clipboard manager, after it has let go of
// its name on the bus. A start meanwhile becomes the instance on the bus but
// leaves the planted leftovers alone while the first one lives; once it has
// ended, the new instance tidies them and runs.
TEST_F(FolderHold, AStartWhileTheLastInstanceEndsWaitsForItsEnd) {
    SilentClipboardManager manager;
    ASSERT_TRUE(manager.running());
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const pid_t first = app_pid();
    ASSERT_GT(first, 0);
    quilmark::RgbaImage picture(8, 8);
    const fs::path pin = work() / "pins" / "pin-copied.png";
    fs::create_directories(pin.parent_path());
    ASSERT_TRUE(quilmark::encode::png::write_png_file(pin, picture, 8, 8));
    ASSERT_EQ(call("copy_pinned", {{"path", pin.string()}}), (json{{"ok", nullptr}}));
    const std::vector<fs::path> planted = plant_leftovers();

    driver_.execute_async(std::string(kPageCall) + "call('quit_app', {}); done(null);");
    ASSERT_TRUE(wait_for([&] { return manager.asked(); }, 30s)) << driver_log();
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    Resumed resumed{first};
    ASSERT_TRUE(app_name_free());

    const size_t pages_ready = marks("pagina-lista main");
    const pid_t second = spawn({(build_ / "quilmark").string(), "--crono"}, root_ / "second.err");
    running_.push_back(second);
    ASSERT_TRUE(wait_for([] { return !app_name_free(); }, 60s)) << read_file(root_ / "second.err");
    std::this_thread::sleep_for(3s);
    for (const fs::path& p : planted) EXPECT_TRUE(fs::exists(p)) << p << " went while the first instance lived";
    EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0) << read_file(root_ / "second.err");

    ASSERT_EQ(kill(first, SIGCONT), 0);
    EXPECT_TRUE(wait_for([&] { return ended(first); }, 30s));
    EXPECT_TRUE(wait_for([&] { return marks("pagina-lista main") > pages_ready; }, 60s))
        << crono() << read_file(root_ / "second.err");
    for (const fs::path& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0) << read_file(root_ / "second.err");
    EXPECT_EQ(read_file(root_ / "second.err").find("otra instancia"), std::string::npos)
        << read_file(root_ / "second.err");
}

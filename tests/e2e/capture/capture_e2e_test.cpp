// The capture road in the real application, with openbox and without a window
// manager: `quilmark --capture`, a selection made with the mouse, and what
// lands on the clipboard, compared pixel by pixel with the screen as it was;
// overlay pages that hang and the watchdog that ends their capture; and the
// save action with and without copyAfterCapture.
// Before Xlib, whose macros (Status, ...) would clash with our names.
#include "encode/png.hpp"
#include "test_support/driven_app.hpp"
#include "test_support/private_app.hpp"
#include "test_support/processes.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "test_support/screen_pattern.hpp"
#include "test_support/x11_windows.hpp"
#include "x11_fixture.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::clear_root;
using test_support::command_output;
using test_support::keyboard_free;
using test_support::paint_pattern;
using test_support::read_file;
using test_support::wait_for;

namespace {

// Holds a picture as width, height and RGBA bytes, four per pixel, row after row; both the screen
// grabs and the decoded PNGs use it, so they can be compared byte by byte.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The screen as it is now.
Picture screen(Display* dpy, int x, int y, int w, int h) {
    // The buffer is sized for the whole rectangle up front; pixel (i, j) lives at byte (j * w + i)
    // * 4.
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    // Reads the rectangle of the root window as it is on screen now, across both displays when the
    // rectangle spans them.
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Each pixel is split as 0xRRGGBB, with red in bits 16 to 23: the window background
            // 0x2a6f3c used further down comes out as {0x2a, 0x6f, 0x3c, 255}; alpha is always set
            // opaque.
            unsigned long px = XGetPixel(img, i, j);
            uint8_t* o = p.rgba.data() + (size_t(j) * w + i) * 4;
            o[0] = uint8_t(px >> 16);
            o[1] = uint8_t(px >> 8);
            o[2] = uint8_t(px);
            o[3] = 255;
        }
    // The XImage owns its own copy of the pixels, so it is freed once they are copied into the
    // Picture.
    XDestroyImage(img);
    return p;
}

// A PNG's pixels, or nothing when the bytes are no PNG.
std::optional<Picture> decode(const std::string& bytes) {
    // The string's bytes are viewed in place as unsigned bytes; a failed decode gives no picture
    // rather than an empty one.
    auto img = quilmark::encode::png::decode_png(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!img) return std::nullopt;
    return Picture{int(img->width), int(img->height), std::vector<uint8_t>(img->pixels.begin(), img->pixels.end())};
}

// The clipboard's PNG, once there is one that `accept` takes.
std::optional<Picture> clipboard_png(
    const std::filesystem::path& scratch,
    const std::function<bool(const Picture&)>& accept = [](const Picture&) { return true; }) {
    std::optional<Picture> out;
    wait_for(
        [&] {
            // Each poll starts without the previous poll's file.
            std::filesystem::remove(scratch);
            // xclip is bounded to 5 s; a non-zero exit (no owner, no PNG target, timeout) makes
            // wait_for poll again after 200 ms, for up to 30 s.
            if (std::system(("timeout 5 xclip -selection clipboard -t image/png -o > " + scratch.string() +
                             " 2>/dev/null")
                                .c_str()) != 0)
                return false;
            // out keeps the last decoded picture even when accept refuses it, so after the 30 s
            // the caller can get a picture that accept turned down; the callers check its size
            // again.
            out = decode(read_file(scratch));
            return out && accept(*out);
        },
        30s, 200ms);
    return out;
}

// Whether an overlay of ours covers any part of the screen.
bool overlay_on_screen(Display* dpy) {
    for (const auto& w : test_support::top_level_windows(dpy)) {
        // Only mapped, viewable windows titled Quilmark are considered.
        if (w.title != "Quilmark" || w.attributes.map_state != IsViewable) continue;
        // Windows narrower than 1900 pixels are skipped, so only windows about as wide as a
        // 1920-pixel display count as overlays.
        if (w.attributes.width < 1900) continue;
        const int x = w.attributes.x, y = w.attributes.y;
        // Overlap test with the 3840 by 1080 area of both displays: a window at x = 1920 of width
        // 1920 passes (1920 < 3840 and 3840 > 0), one at x = -2000 of the same width fails (-80 is
        // not > 0).
        if (x < 3840 && x + w.attributes.width > 0 && y < 1080 && y + w.attributes.height > 0) return true;
    }
    return false;
}

// `picture` holds exactly the screen's pixels at (x, y) of its size.
void expect_screen_pixels(const Picture& picture, const Picture& before, int x, int y) {
    // An empty picture would compare nothing and pass, so it fails here instead.
    ASSERT_GT(picture.width, 0);
    int mismatches = 0;
    for (int j = 0; j < picture.height; ++j)
        for (int i = 0; i < picture.width; ++i) {
            const uint8_t* c = picture.rgba.data() + (size_t(j) * picture.width + i) * 4;
            // before must be the full-screen grab; picture pixel (i, j) is checked against screen
            // pixel (x + i, y + j), e.g. (0, 0) of a copy at (2100, 200) against byte (200 * 3840
            // + 2100) * 4.
            const uint8_t* b = before.rgba.data() + (size_t(y + j) * before.width + (x + i)) * 4;
            // All four bytes, alpha included, must match; only the first four differing pixels are
            // reported, while every one is counted.
            if (std::memcmp(c, b, 4) != 0 && ++mismatches < 5) ADD_FAILURE() << "pixel " << i << "," << j << " differs";
        }
    EXPECT_EQ(mismatches, 0);
}

// Parameterised on whether openbox runs (true) or no window manager does (false); the app starts
// in SetUp and both display overlays must have loaded their pages before a test begins.
class CaptureRoad : public test_support::AppInPrivateFolders, public ::testing::WithParamInterface<bool> {
protected:
    CaptureRoad() : AppInPrivateFolders("qm-capture-") {}

    void SetUp() override {
        AppInPrivateFolders::SetUp();
        // An ASSERT failing inside the base SetUp only returns from that call, so this stops the
        // rest of SetUp from running on a broken base.
        if (HasFatalFailure()) return;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        // The pattern is painted before any capture so every later grab has known, varied pixels
        // to compare.
        paint_pattern(dpy_);
        if (GetParam()) {
            const pid_t wm = spawn({"openbox"}, root_ / "openbox.err");
            ASSERT_GT(wm, 0);
            running_.push_back(wm);
            // openbox is taken as ready once the root carries _NET_SUPPORTING_WM_CHECK.
            ASSERT_TRUE(wait_for([&] { return !qm_test::root_cardinals(dpy_, "_NET_SUPPORTING_WM_CHECK").empty(); },
                                 20s));
            std::this_thread::sleep_for(1500ms);
        }
        // Settings are written before the app starts, so it reads them at start-up.
        write_settings(settings());
        app_ = start_app();
        // Both pages, overlay-0 and overlay-1, must report ready; with one alone a capture could
        // still wait for the other.
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") && marks("pagina-lista overlay-1"); }, 90s))
            << crono() << read_file(root_ / "app.err");
    }
    void TearDown() override {
        // The base TearDown runs first; the X windows and root properties are cleaned afterwards.
        AppInPrivateFolders::TearDown();
        if (dpy_) {
            for (Window w : made_) XDestroyWindow(dpy_, w);
            clear_root(dpy_);
            // Deleting these root properties keeps a later openbox run from finding the previous
            // manager's check property and passing its wait before the new openbox has set it.
            XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
            XDeleteProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False));
            XCloseDisplay(dpy_);
        }
        // Puts back the RIGHT monitor that some tests delete; output and exit status are ignored,
        // so it also runs when the monitor is still there.
        std::system("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null 2>&1");
    }

    // Virtual so HungOverlayPages can add to these settings; copyAfterCapture is off here.
    virtual json settings() const {
        return {{"onboarded", true}, {"saveDirectory", (root_ / "saved").string()}, {"copyAfterCapture", false}};
    }

    // The ASSERT only ends this helper; the calling test goes on after a failing command.
    void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Triggers a capture as a second launch does and waits for both overlays.
    void capture(std::vector<uint32_t> displays = {0, 1}) {
        std::vector<size_t> before;
        for (uint32_t d : displays) before.push_back(marks("mostrada-" + std::to_string(d)));
        ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        ASSERT_TRUE(wait_for(
            [&] {
                for (size_t i = 0; i < displays.size(); ++i)
                    if (marks("mostrada-" + std::to_string(displays[i])) <= before[i]) return false;
                return true;
            },
            90s))
            << crono() << read_file(root_ / "app.err");
        // The page takes the pointer and the keyboard once it has painted.
        std::this_thread::sleep_for(1s);
    }

    void drag(int x0, int y0, int x1, int y1) {
        // Presses at the start, passes one midpoint and releases at the end: drag(150, 120, 410,
        // 290) moves through (280, 205).
        sh("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
           std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) +
           " " + std::to_string(y1) + " mouseup 1");
    }

    // Opened in SetUp, closed in TearDown.
    Display* dpy_ = nullptr;
    pid_t app_ = -1;
    // Windows a test creates; TearDown destroys them.
    std::vector<Window> made_;
};

// Names the instances Openbox and NoWindowManager after the parameter.
std::string mode_name(const ::testing::TestParamInfo<bool>& param_info) {
    return param_info.param ? "Openbox" : "NoWindowManager";
}

}  // namespace

TEST_P(CaptureRoad, DragAndEnterCopiesExactlyTheSelectionOnEitherDisplay) {
    // Grabbed before any capture, so no overlay is in it.
    const Picture before = screen(dpy_, 0, 0, 3840, 1080);
    struct Drag {
        int x0, y0, x1, y1;
    } drags[] = {{2100, 200, 2400, 400}, {150, 120, 410, 290}};
    for (const Drag& d : drags) {
        capture();
        drag(d.x0, d.y0, d.x1, d.y1);
        std::this_thread::sleep_for(1s);
        // Counted before Enter, so the check below sees exactly one prepared copy taken for this
        // selection.
        const size_t prepared = marks("copia-preparada");
        sh("xdotool key Return");
        // The previous selection's picture may still be there for a moment.
        auto clip = clipboard_png(root_ / "clip.png", [&](const Picture& p) {
            // Accepts only a picture within one pixel of the drag's size, e.g. 2400 - 2100 = 300
            // wide.
            return std::abs(p.width - (d.x1 - d.x0)) <= 1 && std::abs(p.height - (d.y1 - d.y0)) <= 1;
        });
        ASSERT_TRUE(clip) << crono() << read_file(root_ / "app.err");
        EXPECT_NEAR(clip->width, d.x1 - d.x0, 1);
        EXPECT_NEAR(clip->height, d.y1 - d.y0, 1);
        expect_screen_pixels(*clip, before, d.x0, d.y0);
        // The settled selection's copy was made ahead and taken on Enter.
        EXPECT_EQ(marks("copia-preparada"), prepared + 1) << crono();
        // The overlay must be gone before the next iteration's capture starts.
        EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 10s));
    }
}

TEST_P(CaptureRoad, EscapeAndRightClickCancelAndTheNextCaptureWorks) {
    capture();
    // Escape with the pointer on the right display, right click on the left, then Escape with the
    // pointer left where it was.
    sh("xdotool mousemove 2500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
    capture();
    sh("xdotool mousemove 600 500 click 3");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
    capture();
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

TEST_P(CaptureRoad, ClickOnAWindowSelectsItWithItsFrame) {
    XSetWindowAttributes a{};
    // XCreateWindow is given no border (0); the colour makes the window stand apart from the
    // painted pattern.
    a.background_pixel = 0x2a6f3c;
    Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 2300, 300, 400, 260, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &a);
    XStoreName(dpy_, win, "target window");
    XSizeHints hints{};
    // The position hints ask the window manager to keep the window at (2300, 300) on the right
    // display.
    hints.flags = USPosition | PPosition;
    hints.x = 2300;
    hints.y = 300;
    XSetWMNormalHints(dpy_, win, &hints);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
    made_.push_back(win);
    std::this_thread::sleep_for(1s);

    // Where the window and its frame are now.
    Window top = win;
    // Climbs from the window to the root's direct child: openbox's frame when it has reparented
    // the window, the window itself otherwise.
    for (;;) {
        Window root_ret = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(dpy_, top, &root_ret, &parent, &kids, &n);
        // XQueryTree hands back a children list that has to be freed.
        if (kids) XFree(kids);
        if (parent == root_ret) break;
        top = parent;
    }
    XWindowAttributes fa;
    XGetWindowAttributes(dpy_, top, &fa);
    if (GetParam()) {
        EXPECT_GT(fa.height, 260) << "openbox frames the window";
    }

    const Picture before = screen(dpy_, 0, 0, 3840, 1080);
    capture();
    // Points at the frame's centre, so the click selects the top-level window including its frame.
    sh("xdotool mousemove " + std::to_string(fa.x + fa.width / 2) + " " + std::to_string(fa.y + fa.height / 2));
    std::this_thread::sleep_for(500ms);
    sh("xdotool click 1");
    std::this_thread::sleep_for(500ms);
    sh("xdotool key Return");
    auto clip = clipboard_png(root_ / "clip.png");
    ASSERT_TRUE(clip);
    // The expected size counts the top window's border on both sides.
    EXPECT_EQ(clip->width, fa.width + 2 * fa.border_width);
    EXPECT_EQ(clip->height, fa.height + 2 * fa.border_width);
    expect_screen_pixels(*clip, before, fa.x, fa.y);
}

TEST_P(CaptureRoad, TwoTriggersAtOnceStartOneCapture) {
    // atajo must grow by one only, though two launches run at once.
    const size_t before = marks("atajo");
    pid_t a = spawn({(build_ / "quilmark").string(), "--capture"});
    pid_t b = spawn({(build_ / "quilmark").string(), "--capture"});
    // Both launches are waited for before the overlays are checked.
    test_support::wait_exit(a, 60s);
    test_support::wait_exit(b, 60s);
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") && marks("mostrada-1"); }, 90s)) << crono();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(marks("atajo"), before + 1);
    sh("xdotool key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

TEST_P(CaptureRoad, DisplayRemovedBetweenCapturesLeavesNoOverlayBehind) {
    capture();
    sh("xdotool key Escape");
    ASSERT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
    // The capture that follows waits only for display 0's overlay.
    sh("xrandr --delmonitor RIGHT");
    capture({0});
    sh("xdotool mousemove 500 500 key Escape");
    // overlay_on_screen checks the whole former 3840-pixel area, so an overlay left where RIGHT
    // was would still be found.
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

// The pages made at start-up have no capture to cancel: one whose display
// takes no part in the first capture (it is gone) leaves that capture alone.
TEST_P(CaptureRoad, PagesMadeAtStartUpNeverCancelALaterCapture) {
    // Timed from when SetUp saw the pages loaded, not from the capture.
    const auto loaded = std::chrono::steady_clock::now();
    sh("xrandr --delmonitor RIGHT");
    capture({0});
    // Past the moment an idle page would have given up on its capture.
    while (std::chrono::steady_clock::now() - loaded < 12s) {
        ASSERT_TRUE(overlay_on_screen(dpy_)) << crono() << read_file(root_ / "app.err");
        std::this_thread::sleep_for(200ms);
    }
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CaptureRoad, ::testing::Values(false, true), mode_name);

namespace {

// The processes below `ancestor` whose command name is `name` (cut to the
// kernel's 15 characters, as /proc shows it).
std::vector<pid_t> processes_below(pid_t ancestor, std::string name) {
    // /proc shows command names cut to 15 characters, so the wanted name is cut the same way
    // before comparing.
    name = name.substr(0, 15);
    std::map<pid_t, std::pair<pid_t, std::string>> table;  // pid -> parent, name
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // The name sits between the first '(' and the last ')', found with rfind because the name
        // itself may hold ')'.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        pid_t parent = 0;
        char state = 0;
        // After the name come the state letter and the parent pid; entries that do not parse (a
        // process gone meanwhile) are skipped.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        table[pid_t(std::stol(dir))] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> out;
    for (const auto& [pid, row] : table) {
        if (row.second != name) continue;
        // Walks up the parent chain until pid 1 or a pid not in the table; ancestor itself is
        // never listed, since the walk starts at each process's parent.
        for (pid_t up = row.first; up > 1 && table.count(up); up = table[up].first)
            if (up == ancestor) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

// Hung pages: their processes stopped, as a page stuck in its own work is;
// they run again when this goes.
class StoppedPages {
public:
    // Stopped as soon as it is built; the destructor continues them, so they wake even when an
    // ASSERT leaves the test early.
    explicit StoppedPages(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        for (pid_t p : pids_) kill(p, SIGSTOP);
    }
    StoppedPages(const StoppedPages&) = delete;
    StoppedPages& operator=(const StoppedPages&) = delete;
    ~StoppedPages() { resume(); }
    void resume() {
        for (pid_t p : pids_) kill(p, SIGCONT);
        // Clearing makes a second resume, such as the destructor's after an explicit one, send
        // nothing.
        pids_.clear();
    }

private:
    std::vector<pid_t> pids_;
};

class HungOverlayPages : public CaptureRoad {
protected:
    json settings() const override {
        json s = CaptureRoad::settings();
        // Spanish, so the dialog title matched in failure_dialog is the one shown.
        s["language"] = "es";
        return s;
    }

    // The failure dialog's X window, when one is shown.
    std::string failure_dialog() {
        std::string id = command_output("xdotool search --onlyvisible --name '^No se pudo capturar$' 2>/dev/null");
        // Only the first id xdotool prints is kept; empty when nothing matches.
        return id.substr(0, id.find('\n'));
    }
};

}  // namespace

TEST_P(HungOverlayPages, EndTheCaptureWithTheWatchdogTextAfterTenSeconds) {
    const std::vector<pid_t> pages = processes_below(app_, "WebKitWebProcess");
    ASSERT_FALSE(pages.empty()) << "no page processes below " << app_;
    // Every page process is stopped before the capture is triggered.
    StoppedPages hung(pages);

    const auto triggered = std::chrono::steady_clock::now();
    // The second launch is expected to return 0 even though the capture will fail.
    ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
    bool overlay_seen = false;
    std::string dialog;
    ASSERT_TRUE(wait_for(
        [&] {
            // Any moment with an overlay showing is remembered across polls.
            overlay_seen = overlay_seen || overlay_on_screen(dpy_);
            dialog = failure_dialog();
            return !dialog.empty();
        },
        40s, 100ms))
        << crono() << read_file(root_ / "app.err");
    const auto waited = std::chrono::steady_clock::now() - triggered;
    // The dialog must come after the ten-second watchdog, yet within twenty seconds.
    EXPECT_GE(waited, 10s);
    EXPECT_LT(waited, 20s);
    EXPECT_FALSE(overlay_seen);
    EXPECT_EQ(marks("mostrada-0") + marks("mostrada-1"), 0u) << crono();
    // The dialog's title is in the user's language; the message is the
    // watchdog's text, which the log holds too.
    const std::string log = read_file(root_ / "app.err");
    EXPECT_NE(log.find("Screenshot frontend did not become ready; cancelling overlays safely\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Quilmark capture failed: Screenshot interface did not become ready; please try again\n"),
              std::string::npos)
        << log;

    // The pages wake and report ready for the capture that is over: nothing shows.
    hung.resume();
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(overlay_on_screen(dpy_));
    EXPECT_EQ(marks("mostrada-0") + marks("mostrada-1"), 0u) << crono();

    // OK closes the dialog, and the next capture works.
    sh("xdotool windowfocus " + dialog + " sleep 0.3 key Return");
    EXPECT_TRUE(wait_for([&] { return failure_dialog().empty(); }, 10s));
    capture();
    sh("xdotool mousemove 2500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

TEST_P(HungOverlayPages, APageStoppedBehindItsCurtainEndsItsCaptureWithinTheWatchdogTime) {
    // One display, so that no other overlay is still waiting for its page.
    sh("xrandr --delmonitor RIGHT");
    sh("xdotool mousemove 500 500");
    // The pages are stopped right after the overlay came up behind its
    // curtain; when the page was quicker and painted first, again.
    std::optional<StoppedPages> hung;
    // Up to ten tries: pages are stopped right after mostrada-0; if the curtain lifted within 500
    // ms the page had already painted, so they are resumed (through reset), the capture is
    // cancelled and the next try begins.
    for (int attempt = 0; attempt < 10 && !hung; ++attempt) {
        const size_t shown = marks("mostrada-0"), lifted = marks("telon-0");
        ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
        // Polled every millisecond, to stop the pages as soon after mostrada as possible.
        ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s, 1ms)) << crono();
        hung.emplace(processes_below(app_, "WebKitWebProcess"));
        std::this_thread::sleep_for(500ms);
        if (marks("telon-0") > lifted) {
            hung.reset();
            ASSERT_TRUE(wait_for([&] { return overlay_on_screen(dpy_); }, 20s));
            sh("xdotool key Escape");
            ASSERT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
        }
    }
    ASSERT_TRUE(hung) << "the page painted before it could be stopped every time";
    ASSERT_TRUE(overlay_on_screen(dpy_));
    // 25 s leaves the watchdog room beyond its ten seconds.
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 25s)) << crono();
    // The overlay's keyboard grab must be released, not just its window hidden.
    EXPECT_TRUE(wait_for([&] { return keyboard_free(dpy_); }, 5s));
    std::string dialog;
    EXPECT_TRUE(wait_for([&] { return !(dialog = failure_dialog()).empty(); }, 10s));
    // The pages are resumed before the dialog is closed and the next capture runs.
    hung->resume();
    if (!dialog.empty()) {
        sh("xdotool windowfocus " + dialog + " sleep 0.3 key Return");
        EXPECT_TRUE(wait_for([&] { return failure_dialog().empty(); }, 10s));
    }
    capture({0});
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

TEST_P(HungOverlayPages, APageWhoseProcessDiesEndsItsCaptureAndTheNextOneWorks) {
    capture();
    ASSERT_TRUE(overlay_on_screen(dpy_));
    const std::vector<pid_t> pages = processes_below(app_, "WebKitWebProcess");
    ASSERT_FALSE(pages.empty());
    // Killed, not stopped: the page processes are gone, not hung.
    for (pid_t p : pages) kill(p, SIGKILL);
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 10s)) << read_file(root_ / "app.err");
    EXPECT_TRUE(wait_for([&] { return keyboard_free(dpy_); }, 5s));
    // The pages load again, and the next capture shows on both displays.
    ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") >= 2 && marks("pagina-lista overlay-1") >= 2; },
                         60s))
        << crono();
    capture();
    sh("xdotool mousemove 500 500 key Escape");
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 20s));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HungOverlayPages, ::testing::Values(false, true), mode_name);

namespace {

// The save action as the pages call it, with copyAfterCapture on and off.
class SaveAction : public test_support::DrivenApp, public ::testing::WithParamInterface<bool> {
protected:
    SaveAction() : DrivenApp("qm-save-") {}

    void SetUp() override {
        DrivenApp::SetUp();
        if (HasFatalFailure()) return;
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        paint_pattern(dpy_);
        // copyAfterCapture follows the test's parameter.
        write_settings({{"onboarded", true},
                        {"language", "es"},
                        {"saveDirectory", (root_ / "saved").string()},
                        {"copyAfterCapture", GetParam()}});
        ASSERT_NO_FATAL_FAILURE(start_driven());
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") && marks("pagina-lista overlay-1"); }, 90s))
            << crono();
    }
    void TearDown() override {
        DrivenApp::TearDown();
        if (dpy_) {
            clear_root(dpy_);
            XCloseDisplay(dpy_);
        }
    }

    Display* dpy_ = nullptr;
};

std::string copy_name(const ::testing::TestParamInfo<bool>& param_info) {
    return param_info.param ? "CopyAfterCapture" : "NoCopy";
}

}  // namespace

TEST_P(SaveAction, WritesTheFileAndCopiesTheSamePixelsWhenAsked) {
    const Picture before = screen(dpy_, 0, 0, 3840, 1080);
    // Another program's text on the clipboard first (xclip kept in the
    // foreground: it ends with the test, never holding the test's output).
    std::ofstream(root_ / "other.txt") << "not a picture";
    // xclip keeps owning the clipboard with this text until it is stopped with the test's other
    // processes.
    running_.push_back(spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", (root_ / "other.txt").string()}));
    // Waits until the text can be read back, so the save below starts from a clipboard that holds
    // text.
    ASSERT_TRUE(wait_for([] { return command_output("xclip -selection clipboard -o 2>/dev/null") == "not a picture"; }, 10s));

    ASSERT_EQ(run_to_end({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err", 60s), 0);
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") && marks("mostrada-1"); }, 60s)) << crono();
    const json region = {{"x", 2100}, {"y", 200}, {"width", 300}, {"height", 200}};
    // Called as a page would call capture_still, saving a 300 by 200 region of the right display
    // with no annotations.
    const json saved = call("capture_still", {{"region", region}, {"action", "save"}, {"annotations", json::array()}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // copied reports whether the picture also went to the clipboard and must match the setting.
    EXPECT_EQ(saved["ok"]["copied"], GetParam());
    EXPECT_EQ(saved["ok"]["width"], 300);
    EXPECT_EQ(saved["ok"]["height"], 200);

    const std::filesystem::path path = saved["ok"]["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), root_ / "saved");
    // The name must be the fixed prefix with eight digits, a dash and six digits, then .png.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(dornavel-\d{8}-\d{6}\.png)")))
        << path.filename();
    const auto file = decode(read_file(path));
    ASSERT_TRUE(file) << path;
    ASSERT_EQ(file->width, 300);
    ASSERT_EQ(file->height, 200);
    // The file's pixels are the screen's at (2100, 200), as grabbed before the capture.
    expect_screen_pixels(*file, before, 2100, 200);

    if (GetParam()) {
        const auto clip = clipboard_png(root_ / "clip.png");
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->width, file->width);
        EXPECT_EQ(clip->height, file->height);
        // Same bytes, alpha included, in the clipboard's PNG and the file.
        EXPECT_TRUE(clip->rgba == file->rgba) << "the clipboard's pixels differ from the file's";
    } else {
        // With copying off, the other program's text is still on the clipboard.
        EXPECT_EQ(command_output("xclip -selection clipboard -o 2>/dev/null"), "not a picture");
    }
    // Saving ended the capture.
    EXPECT_TRUE(wait_for([&] { return !overlay_on_screen(dpy_); }, 10s));
}

// Runs SaveAction with copyAfterCapture on, then off.
INSTANTIATE_TEST_SUITE_P(Setting, SaveAction, ::testing::Values(true, false), copy_name);

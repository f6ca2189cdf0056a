// Copies through the real X clipboard and reads back with xclip while a GTK
// main loop serves the selection.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's, in the way of the program's own
#include <gtk/gtk.h>
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "clipboard/clipboard.hpp"
#include "clipboard/copy_file.hpp"
#include "encode/decode.hpp"
#include "encode/jpg.hpp"
#include "paths/paths.hpp"
#include "test_support/processes.hpp"
#include "test_support/painted_image.hpp"

namespace fs = std::filesystem;
using quilmark::RgbaImage;

namespace {

// Runs `work` on another thread while this (main) thread runs the GTK loop.
void with_main_loop(const std::function<void()>& work) {
    // The loop runs on the default main context (nullptr), the one GTK dispatches from, so
    // clipboard requests that GTK serves for this process are answered while work is busy
    // elsewhere.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // work runs on a helper thread because it blocks, for example on xclip, which waits for this
    // process to answer; the lambda captures by reference, which holds because t.join() comes
    // before loop and work go out of scope.
    std::thread t([&] {
        work();
        // g_idle_add hands the quit to the loop's own thread, and only after work has returned;
        // G_SOURCE_REMOVE makes the callback run once.
        g_idle_add(
            [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    // Blocks here, serving events, until the idle callback above quits the loop.
    g_main_loop_run(loop);
    // Joined only after run returns, so the thread is finished before the loop is unreferenced.
    t.join();
    g_main_loop_unref(loop);
}

// Every channel depends on the position; alpha is 0 in the first three columns and 255 - y
// elsewhere, so the round trip also checks transparency. Example: pixel (5, 2) is R 45, G 14, B 7,
// A 253.
RgbaImage sample(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 9), p[1] = uint8_t(y * 7), p[2] = uint8_t(x ^ y), p[3] = uint8_t(x < 3 ? 0 : 255 - y);
    });
}

// Wraps the raw bytes, as xclip returned them, in a span for decode_image.
quilmark::Result<RgbaImage> decoded(const std::string& bytes) {
    return quilmark::encode::decode_image(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER and,
// asked to save the clipboard, reads its image/png before it answers.
class FakeManager {
public:
    // Uses its own display connection, apart from GTK's, and a 1x1 window as the owner; XSync
    // makes sure the ownership is in place before the test copies anything, and only then does the
    // serving thread start.
    FakeManager() {
        dpy_ = XOpenDisplay(nullptr);
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD_MANAGER", False), win_, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the join; serve checks it after each poll of at most 20 ms, and the
    // display is closed only once that thread no longer uses it.
    ~FakeManager() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }
    // Both getters lock because keep writes these strings on the serving thread.
    std::string saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }
    std::string asked_types() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    // Drains every pending event, then waits up to 20 ms for the connection to become readable, so
    // a stop is seen soon without busy looping; only SelectionRequest events for SAVE_TARGETS are
    // acted on, all others are dropped.
    void serve() {
        const Atom save = XInternAtom(dpy_, "SAVE_TARGETS", False);
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == SelectionRequest && ev.xselectionrequest.target == save) keep(ev.xselectionrequest);
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    void keep(const XSelectionRequestEvent& r) {
        std::string types;
        // The requestor's property lists the target atoms it asks to have saved; their names are
        // joined with a trailing space each, e.g. two atoms give "a b ".
        for (const std::string& t : read(r.requestor, r.property)) types += t + " ";
        const Atom png = XInternAtom(dpy_, "image/png", False);
        const Atom into = XInternAtom(dpy_, "FAKE_MANAGER_COPY", False);
        // Asks the CLIPBOARD owner for image/png, delivered into FAKE_MANAGER_COPY on win_.
        XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), png, into, win_, CurrentTime);
        XEvent ev;
        // Blocks this thread until any SelectionNotify arrives; no other events are handled
        // meanwhile.
        XIfEvent(dpy_, &ev, [](Display*, XEvent* e, XPointer) { return Bool(e->type == SelectionNotify); }, nullptr);
        std::string bytes;
        // A property of None means the owner refused the conversion; bytes then stays empty and
        // the test's decode of saved() fails.
        if (ev.xselection.property != None) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            // The length is in 32-bit units, so up to 1 << 24 of them (64 MiB) are read; delete
            // True removes the property afterwards, and items is taken as the byte count.
            XGetWindowProperty(dpy_, win_, into, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
            if (data) bytes.assign(reinterpret_cast<char*>(data), items);
            if (data) XFree(data);
        }
        {
            std::lock_guard lock(mutex_);
            saved_ = bytes;
            asked_ = types;
        }
        // The reply echoes the request's fields; a non-None property tells the requestor the save
        // succeeded. Event mask 0 delivers it to the client that created the requestor window.
        XEvent answer{};
        answer.xselection.type = SelectionNotify;
        answer.xselection.requestor = r.requestor;
        answer.xselection.selection = r.selection;
        answer.xselection.target = r.target;
        answer.xselection.property = r.property;
        answer.xselection.time = r.time;
        XSendEvent(dpy_, r.requestor, False, 0, &answer);
        XFlush(dpy_);
    }
    // The atom names listed in a property.
    std::vector<std::string> read(Window w, Atom property) {
        std::vector<std::string> names;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Reads up to 1024 atoms of type ATOM; an atom without a name gives an empty string, so
        // the list keeps one entry per atom.
        if (XGetWindowProperty(dpy_, w, property, 0, 1024, False, XA_ATOM, &type, &format, &items, &after, &data) ==
                Success &&
            data) {
            for (unsigned long k = 0; k < items; ++k) {
                char* name = XGetAtomName(dpy_, reinterpret_cast<Atom*>(data)[k]);
                names.emplace_back(name ? name : "");
                if (name) XFree(name);
            }
            XFree(data);
        }
        return names;
    }

    // dpy_ and win_ are set in the constructor and used only by the serving thread until the
    // destructor closes the display.
    Display* dpy_;
    Window win_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string saved_, asked_;
};

class Clipboard : public ::testing::Test {
protected:
    // Runs once per suite; without a display gtk_init_check returns false and every test in the
    // suite fails here.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }
};

}  // namespace

// Copy and both xclip reads run on the helper thread while the main loop answers xclip; equality
// covers every pixel including alpha.
TEST_F(Clipboard, ImageReadsBackAsPngWithTheSamePixels) {
    const RgbaImage img = sample(37, 21);
    std::string targets, png;
    quilmark::Status st;
    with_main_loop([&] {
        st = quilmark::clipboard::copy_image(img);
        targets = test_support::command_output("xclip -selection clipboard -t TARGETS -o");
        png = test_support::command_output("xclip -selection clipboard -t image/png -o");
    });
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    auto back = quilmark::encode::decode_image(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, img);
}

// An image larger than one request goes in steps; the other image types are
// made from the PNG when asked.
TEST_F(Clipboard, LargeImagesArriveWholeAndOtherTypesAreConverted) {
    // A fixed seed gives the same noise on every run; 1800 x 1400 x 4 is 10,080,000 raw bytes,
    // which random data barely compresses.
    std::mt19937 noise(7);
    RgbaImage big(1800, 1400);  // noise: its PNG is larger than one request's 8 MiB
    for (auto& p : big.pixels) p = uint8_t(noise());
    const RgbaImage small = sample(37, 21);
    std::string png, bmp, targets;
    quilmark::Status copied_big, copied_small;
    with_main_loop([&] {
        copied_big = quilmark::clipboard::copy_image(big);
        png = test_support::command_output("xclip -selection clipboard -t image/png -o");
        copied_small = quilmark::clipboard::copy_image(small);
        targets = test_support::command_output("xclip -selection clipboard -t TARGETS -o");
        bmp = test_support::command_output("xclip -selection clipboard -t image/bmp -o");
    });
    ASSERT_TRUE(copied_big && copied_small);
    // 8 << 20 is 8,388,608 bytes, so the PNG had to be sent in more than one step.
    ASSERT_GT(png.size(), size_t(8) << 20);
    auto back = decoded(png);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, big);
    for (const char* type : {"TARGETS", "image/png", "image/bmp", "image/jpeg"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " in " << targets;
    // 54 bytes cover the BMP file and info headers, so offsets 18 and 22 are inside; 37 and 21 fit
    // in the low byte of each field.
    ASSERT_GT(bmp.size(), size_t(54));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(bmp[18]), 37);  // width and height, little-endian
    EXPECT_EQ(uint8_t(bmp[22]), 21);
}

// Another program's copy replaces ours; our next copy takes the clipboard back.
TEST_F(Clipboard, AnotherProgramsCopyWinsUntilTheNextCopy) {
    // The two sizes differ so that the final decode shows which copy is on the clipboard.
    const RgbaImage first = sample(12, 9), second = sample(9, 12);
    std::string after_other, png;
    quilmark::Status again;
    with_main_loop([&] {
        ASSERT_TRUE(quilmark::clipboard::copy_image(first));
        // xclip reading "other" from stdin becomes the clipboard owner; its output is discarded.
        test_support::command_output("printf other | xclip -selection clipboard >/dev/null 2>&1");
        after_other = test_support::command_output("xclip -selection clipboard -o");
        again = quilmark::clipboard::copy_image(second);
        png = test_support::command_output("xclip -selection clipboard -t image/png -o");
    });
    EXPECT_EQ(after_other, "other");
    ASSERT_TRUE(again);
    auto back = decoded(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, second);
}

// At quit the image goes to the clipboard manager, which reads it from us.
TEST_F(Clipboard, TheManagerKeepsTheImageAtQuit) {
    // The manager is created before the copy so it already owns CLIPBOARD_MANAGER when
    // store_before_quit runs; it is destroyed at the end of the test, after the checks.
    const RgbaImage img = sample(20, 10);
    FakeManager manager;
    with_main_loop([&] {
        ASSERT_TRUE(quilmark::clipboard::copy_image(img));
        // Run on the helper thread so the manager's image/png request to this process is answered
        // by the main loop while the save is in progress.
        quilmark::clipboard::store_before_quit();
    });
    EXPECT_NE(manager.asked_types().find("image/png"), std::string::npos) << manager.asked_types();
    auto back = decoded(manager.saved());
    ASSERT_TRUE(back) << "the manager holds " << manager.saved().size() << " bytes";
    EXPECT_EQ(*back, img);
}

TEST_F(Clipboard, TextReadsBackAndReplacesTheImage) {
    // The text mixes accented, CJK and symbol characters, checking that the UTF-8 bytes come back
    // unchanged.
    const std::string text = "Línea 1\n截图 ✓";
    std::string got, targets;
    quilmark::Status st;
    with_main_loop([&] {
        ASSERT_TRUE(quilmark::clipboard::copy_image(sample(4, 4)));
        st = quilmark::clipboard::write_text(text);
        got = test_support::command_output("xclip -selection clipboard -o");
        targets = test_support::command_output("xclip -selection clipboard -t TARGETS -o");
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(got, text);
    // The text copy must have dropped image/png from the offered targets.
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
}

TEST_F(Clipboard, InlineOnTheMainLoopThread) {
    // Called from code already on the main loop (no posting, no deadlock).
    quilmark::Status st = quilmark::AppError::msg("not run");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Ctx lives on this stack frame, which outlives the loop run that uses it.
    struct Ctx {
        quilmark::Status* st;
        GMainLoop* loop;
    } ctx{&st, loop};
    g_idle_add(
        [](gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            *c->st = quilmark::clipboard::write_text("inline");
            g_main_loop_quit(c->loop);
            return G_SOURCE_REMOVE;
        },
        &ctx);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_TRUE(st);
    std::string got;
    // Reading back still needs the loop, since xclip waits for this process to answer.
    with_main_loop([&] { got = test_support::command_output("xclip -selection clipboard -o"); });
    EXPECT_EQ(got, "inline");
}

TEST_F(Clipboard, CopyFileDecodesByContent) {
    auto dir = quilmark::paths::make_unique_temp_dir("qm-clip-test-");
    ASSERT_TRUE(dir);
    const RgbaImage img = sample(16, 16);
    const fs::path jpg = *dir / "picture.png";  // a JPEG whatever the name says
    ASSERT_TRUE(quilmark::encode::jpg::write_jpeg(jpg, img, 16, 16, 90));
    // written is the file decoded from disk, JPEG losses included, which is what the clipboard
    // must carry.
    auto written = quilmark::encode::read_image_file(jpg);
    ASSERT_TRUE(written);
    // A .png name with text content, so only decoding by content can reject it.
    std::ofstream(*dir / "junk.png") << "not an image";

    quilmark::Status ok, missing, junk;
    std::string png;
    with_main_loop([&] {
        ok = quilmark::commands::copy_file_to_clipboard(jpg);
        png = test_support::command_output("xclip -selection clipboard -t image/png -o");
        missing = quilmark::commands::copy_file_to_clipboard(*dir / "absent.png");
        junk = quilmark::commands::copy_file_to_clipboard(*dir / "junk.png");
    });
    ASSERT_TRUE(ok) << ok.error().display();
    auto back = quilmark::encode::decode_image(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *written);  // copied as written, JPEG losses included
    ASSERT_FALSE(missing);
    // A missing file fails as Io, unreadable content as Image.
    EXPECT_EQ(missing.error().kind(), quilmark::AppError::Kind::Io);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind(), quilmark::AppError::Kind::Image);
    fs::remove_all(*dir);
}

TEST_F(Clipboard, EmptyImageIsRefused) {
    quilmark::Status st;
    // Zero width with a nonzero height still counts as empty and is refused with this message.
    with_main_loop([&] { st = quilmark::clipboard::copy_image(RgbaImage(0, 3)); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "Unable to copy the image");
    with_main_loop([] { quilmark::clipboard::store_before_quit(); });  // no manager: returns
}

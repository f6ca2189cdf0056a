// Copies through the real X clipboard and reads back with xclip while a GTK
// main loop serves the selection.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread t([&] {
        work();
        g_idle_add(
            [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    t.join();
    g_main_loop_unref(loop);
}

RgbaImage sample(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 9), p[1] = uint8_t(y * 7), p[2] = uint8_t(x ^ y), p[3] = uint8_t(x < 3 ? 0 : 255 - y);
    });
}

class Clipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }
};

}  // namespace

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

TEST_F(Clipboard, TextReadsBackAndReplacesTheImage) {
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
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
}

TEST_F(Clipboard, InlineOnTheMainLoopThread) {
    // Called from code already on the main loop (no posting, no deadlock).
    quilmark::Status st = quilmark::AppError::msg("not run");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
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
    with_main_loop([&] { got = test_support::command_output("xclip -selection clipboard -o"); });
    EXPECT_EQ(got, "inline");
}

TEST_F(Clipboard, CopyFileDecodesByContent) {
    auto dir = quilmark::paths::make_unique_temp_dir("qm-clip-test-");
    ASSERT_TRUE(dir);
    const RgbaImage img = sample(16, 16);
    const fs::path jpg = *dir / "picture.png";  // a JPEG whatever the name says
    ASSERT_TRUE(quilmark::encode::jpg::write_jpeg(jpg, img, 16, 16, 90));
    auto written = quilmark::encode::read_image_file(jpg);
    ASSERT_TRUE(written);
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
    EXPECT_EQ(missing.error().kind(), quilmark::AppError::Kind::Io);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind(), quilmark::AppError::Kind::Image);
    fs::remove_all(*dir);
}

TEST_F(Clipboard, EmptyImageIsRefused) {
    quilmark::Status st;
    with_main_loop([&] { st = quilmark::clipboard::copy_image(RgbaImage(0, 3)); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "Unable to copy the image");
    with_main_loop([] { quilmark::clipboard::store_before_quit(); });  // no manager: returns
}

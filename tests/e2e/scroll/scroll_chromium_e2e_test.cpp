// The scrolling capture of a real web page: a long generated page (numbered
// lines, coloured blocks, a column whose colour changes on every row, a fixed
// header and a fixed bottom bar) in Debian's chromium under openbox. A region is selected on the
// capture overlay, the scrolling capture is started from the toolbox, the
// page is scrolled to its end with wheel clicks at a steady pace, then a bit
// back up and down again, and Editar opens the long image in the editor. The
// editor session's capture.png equals chromium's own full-height rendering
// of the page (headless, same size, fonts and scale) over the scrolled range,
// row for row, with the header once at the top and the bottom bar once at
// the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "encode/decode.hpp"
#include "scroll_fixture.hpp"

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int kHeader = 110;      // rows of the fixed header
constexpr int kFooter = 90;       // rows of the fixed bottom bar (15 % of the window)
constexpr int kLines = 160;       // numbered lines of text
constexpr int kLinesABlock = 12;  // a coloured block before every 12 lines

// The page. Its title tells the test its layout and scroll position:
// "ready <scrollHeight> <clientWidth> <scrollY>".
std::string long_page() {
    static const char* colours[] = {"#e8f0fe", "#fde7e9", "#e6f4ea", "#fef7e0", "#f3e8fd", "#e0f7fa"};
    std::ostringstream body;
    for (int i = 0; i < kLines; ++i) {
        if (i % kLinesABlock == 0)
            body << "<div class=\"block\" style=\"background:" << colours[(i / kLinesABlock) % 6] << "\">Bloque "
                 << i / kLinesABlock + 1 << "</div>";
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i + 1);
        body << "<p>Línea " << number << " · " << std::string(size_t((i * 7) % 23 + 3), char('a' + i % 26)) << ' '
             << (i * 37) % 1000 << "</p>";
    }
    const std::string h = std::to_string(kHeader), f = std::to_string(kFooter);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "html,body{margin:0;padding:0;background:#fff}"
           "body{font:16px/24px \"DejaVu Sans\",sans-serif;color:#222}"
           "header{position:fixed;z-index:10;top:0;left:0;right:0;height:" + h + "px;background:#20324f;color:#fff;"
           "font:bold 28px/" + h + "px \"DejaVu Sans\",sans-serif;padding-left:40px}"
           "footer{position:fixed;z-index:10;bottom:0;left:0;right:0;height:" + f + "px;background:#e8eaed;"
           "color:#1a1a1a;font:20px/" + f + "px \"DejaVu Sans\",sans-serif;padding-left:40px}"
           "footer b{margin-left:60px;padding:8px 20px;background:#1a73e8;color:#fff;border-radius:6px}"
           "main{padding-top:" + h + "px;padding-bottom:" + f + "px;position:relative;padding-left:40px}"
           "canvas{position:absolute;left:0;top:0}"
           "p{margin:0}.block{height:48px;line-height:48px;font-weight:bold;margin:6px 0}"
           "</style></head><body><header>Cabecera fija</header>"
           "<footer>Escribe un mensaje… <b>Enviar</b></footer><main><canvas id=\"c\" width=\"24\"></canvas>" +
           body.str() +
           "</main><script>"
           "const m=document.querySelector('main'),c=document.getElementById('c');c.height=m.offsetHeight;"
           "const g=c.getContext('2d');"
           "for(let y=0;y<c.height;y++){g.fillStyle=`rgb(${(y*7)%256},${(y>>5)*9%256},${255-(y*3)%200})`;"
           "g.fillRect(0,y,24,1);}"
           "const t=()=>{const e=document.documentElement;"
           "document.title='ready '+e.scrollHeight+' '+e.clientWidth+' '+Math.round(scrollY);};"
           "t();addEventListener('scroll',t);"
           "</script></body></html>";
}

// Flags of both chromium runs: same scale, no GPU, no smooth scrolling, no
// first-run pages or bars, a private profile.
std::vector<std::string> chromium_flags(const fs::path& profile) {
    std::vector<std::string> f = {"chromium",
                                  "--user-data-dir=" + profile.string(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-gpu",
                                  "--force-device-scale-factor=1",
                                  "--disable-smooth-scrolling",
                                  "--disable-features=Translate",
                                  "--password-store=basic",
                                  "--test-type"};
    if (geteuid() == 0) f.push_back("--no-sandbox");  // chromium refuses its sandbox to root
    return f;
}

struct PageWindow {
    long id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // the page's area on screen
    int scroll_height = 0, client_width = 0, scroll_y = 0;
};

class ScrollChromium : public ScrollFixture {
protected:
    ScrollChromium() : ScrollFixture("qm-scroll-web-") {}

    // The chromium window once its page has run, and where its page is.
    std::optional<PageWindow> find_page() {
        PageWindow w;
        const std::string ids = command_output("xdotool search --onlyvisible --name '^ready ' 2>/dev/null");
        if (ids.empty()) return std::nullopt;
        w.id = std::stol(ids);
        if (!read_title(w)) return std::nullopt;
        const std::string info = command_output("xwininfo -id " + std::to_string(w.id));
        auto value = [&](const std::string& key) {
            const size_t at = info.find(key);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
        };
        w.x = value("Absolute upper-left X:");
        w.y = value("Absolute upper-left Y:");
        w.width = value("Width:");
        w.height = value("Height:");
        return w;
    }
    bool read_title(PageWindow& w) {
        const std::string title = command_output("xdotool getwindowname " + std::to_string(w.id));
        return std::sscanf(title.c_str(), "ready %d %d %d", &w.scroll_height, &w.client_width, &w.scroll_y) == 3;
    }

    // Chromium's own rendering of the whole page at `width` × `height`.
    quilmark::Result<quilmark::RgbaImage> reference(const fs::path& page, int width, int height) {
        auto args = chromium_flags(root_ / "profile-headless");
        args.insert(args.begin() + 1, "--headless");
        args.push_back("--hide-scrollbars");
        args.push_back("--screenshot=" + (root_ / "reference.png").string());
        args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
        args.push_back("file://" + page.string());
        if (run_to_end(args, root_ / "headless.err", 120s) != 0)
            return quilmark::AppError::msg("headless chromium failed: " + read_file(root_ / "headless.err"));
        return quilmark::encode::read_image_file(root_ / "reference.png");
    }

    // Switches to the overlay window that shows the selection's toolbar.
    bool switch_to_selection() {
        return wait_for(
            [&] {
                json handles = driver_.command("GET", "/window/handles");
                if (!handles.is_array()) return false;
                for (const auto& h : handles) {
                    driver_.command("POST", "/window", {{"handle", h}});
                    json url = driver_.command("GET", "/url");
                    if (url.is_string() && url.get<std::string>().find("overlay.html") != std::string::npos &&
                        eval("!!document.querySelector('[data-boton=\"caja\"]')") == true)
                        return true;
                }
                return false;
            },
            10s);
    }
    // Clicks with the pointer at the centre of the element, in a window that
    // covers the left display from its top-left corner.
    void pointer_click(const std::string& css) {
        json r = eval("(() => { const b = document.querySelector('" + css +
                      "').getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
        ASSERT_TRUE(r.is_array()) << css << r.dump();
        sh("xdotool mousemove " + std::to_string(int(r[0].get<double>())) + " " +
           std::to_string(int(r[1].get<double>())) + " click 1");
    }
};

TEST_F(ScrollChromium, TheLongImageOfAWebPageEqualsItsFullRenderingWithEachFixedBarOnce) {
    write_settings({{"onboarded", true}, {"language", "es"}});
    const fs::path page = root_ / "long-page.html";
    std::ofstream(page) << long_page();
    start_under_openbox();

    auto args = chromium_flags(root_ / "profile");
    args.push_back("--window-size=800,600");
    args.push_back("--window-position=240,120");
    args.push_back("--app=file://" + page.string());
    running_.push_back(spawn(args, root_ / "chromium.err"));
    std::optional<PageWindow> web;
    ASSERT_TRUE(wait_for([&] { return bool(web = find_page()); }, 60s)) << read_file(root_ / "chromium.err");
    std::this_thread::sleep_for(1s);  // first paint
    std::printf("page at %d,%d %dx%d, %d rows, %d wide\n", web->x, web->y, web->width, web->height,
                web->scroll_height, web->client_width);
    ASSERT_GT(web->client_width, 600);
    ASSERT_LT(web->client_width, web->width);  // the scroll bar is there

    // The region: the page from its top to its bottom, both bars included,
    // without the scroll bar's column; the toolbar goes below.
    const int rx0 = web->x + 2, ry0 = web->y + 2;
    const int rx1 = web->x + web->client_width - 6, ry1 = web->y + web->height - 2;
    const size_t shown = marks("mostrada-0");
    running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "second.err"));
    ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
    std::this_thread::sleep_for(1s);
    sh("xdotool mousemove " + std::to_string(rx0) + " " + std::to_string(ry0) + " mousedown 1 mousemove " +
       std::to_string((rx0 + rx1) / 2) + " " + std::to_string((ry0 + ry1) / 2) + " mousemove " +
       std::to_string(rx1) + " " + std::to_string(ry1) + " mouseup 1");
    ASSERT_TRUE(switch_to_selection());
    pointer_click("[data-boton=\"caja\"]");
    ASSERT_TRUE(wait_for([&] { return eval("document.querySelectorAll('.menu-elemento').length") == 4; }, 5s));
    pointer_click(".menu-flotante .menu-elemento:nth-child(2)");  // Captura con desplazamiento
    ASSERT_TRUE(wait_for([&] { return windows_showing("scroll.html?mode=toolbar") == 1; }, 10s)) << crono();
    const json begun = status();
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();

    // Down to the end at a steady pace, a bit back up, and down again.
    const int wx = (rx0 + rx1) / 2, wy = (ry0 + ry1) / 2;
    const int end = web->scroll_height - web->height;
    for (int round = 0; round < 20; ++round) {
        wheel(wx, wy, 5, 5, 300);
        ASSERT_TRUE(read_title(*web));
        json s = status();
        std::printf("scrolled to %d of %d: %s\n", web->scroll_y, end, s.dump().c_str());
        EXPECT_TRUE(s["ok"]["error"].is_null()) << s.dump();
        if (web->scroll_y >= end) break;
    }
    ASSERT_EQ(web->scroll_y, end);
    wheel(wx, wy, 4, 6, 300);
    wheel(wx, wy, 5, 6, 300);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(read_title(*web));
    ASSERT_EQ(web->scroll_y, end);
    EXPECT_TRUE(status()["ok"]["error"].is_null()) << status().dump();

    // Editar: the editor opens on the long image and the scroll windows go.
    ASSERT_TRUE(switch_to("scroll.html?mode=toolbar"));
    click("[data-accion=\"edit\"]");
    EXPECT_TRUE(session_ended(20s)) << status().dump();
    EXPECT_TRUE(wait_for([&] { return windows_showing("scroll.html") == 0; }, 5s));
    EXPECT_TRUE(wait_for([&] { return windows_showing("editor.html") == 1; }, 20s));
    const fs::path sessions = root_ / "tmp" / "dornavel" / "sessions";
    ASSERT_TRUE(fs::is_directory(sessions));
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(sessions)) folder = entry.path();
    ASSERT_FALSE(folder.empty());
    const json session = json::parse(read_file(folder / "session.json"));
    auto image = quilmark::encode::read_image_file(folder / "capture.png");
    ASSERT_TRUE(image) << image.error().display();
    keep_artifact(*image, "scroll-web-long-image.png");
    EXPECT_EQ(session["width"], image->width);
    EXPECT_EQ(session["height"], image->height);
    EXPECT_EQ(session["region"]["width"], image->width);
    EXPECT_EQ(session["region"]["height"], image->height);

    // Where the region lay on the page, and chromium's own full rendering.
    const int dx = session["region"]["x"].get<int>() - web->x;
    const int dy = session["region"]["y"].get<int>() - web->y;
    ASSERT_GE(dx, 0);
    ASSERT_GE(dy, 0);
    ASSERT_LE(dx + int(image->width), web->client_width);
    auto full = reference(page, web->client_width, web->scroll_height);
    ASSERT_TRUE(full) << full.error().display();
    keep_artifact(*full, "scroll-web-reference.png");
    const int region_height = ry1 - ry0;
    EXPECT_NEAR(int(image->height), end + region_height, 2);
    ASSERT_LE(dy + int(image->height), int(full->height));

    size_t differing = 0, first = SIZE_MAX;
    for (uint32_t y = 0; y < image->height; ++y) {
        const uint8_t* got = image->row(y);
        const uint8_t* want = full->at(uint32_t(dx), uint32_t(dy) + y);
        if (!std::equal(got, got + size_t(image->width) * 4, want)) {
            ++differing;
            first = std::min<size_t>(first, y);
        }
    }
    EXPECT_EQ(differing, 0u) << "first differing row " << first << " of " << image->height;
    // The header is at the top and the bottom bar at the end (and, by the
    // rows above, nowhere else).
    const uint8_t* header = image->at(200, 20);
    EXPECT_EQ(std::vector<int>(header, header + 3), (std::vector<int>{0x20, 0x32, 0x4f}));
    const uint8_t* bar = image->at(image->width - 20, image->height - 10);
    EXPECT_EQ(std::vector<int>(bar, bar + 3), (std::vector<int>{0xe8, 0xea, 0xed}));
}

}  // namespace

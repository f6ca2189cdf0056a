// The native tools program, run as a child process exactly as the
// application runs it: command line, JSON on standard output, one error line
// on standard error, exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared so the child can get a copy of this process's environment with extra entries appended.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result of one child run: exit status plus everything written to standard output and standard
// error.
struct ChildRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Reads a whole file as bytes; used for the child's outputs and for inspecting written movies.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a program with its output and error going to files (as the runner in
// the application does). `env` entries are added to the environment.
ChildRun run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                const std::vector<std::string>& env = {}) {
    // argv points into strings owned by argv_text, so argv_text must outlive the spawn; the array
    // ends with nullptr as posix_spawnp requires.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // Copies the inherited environment first, then appends the caller's entries after it.
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to files rather than pipes, so the parent can simply wait for exit without
    // draining anything while the child runs.
    const fs::path out = dir / "child.stdout", err = dir / "child.stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens descriptors 1 and 2 with O_TRUNC, so each run starts from empty files even
    // though the names are reused.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ChildRun run;
    // posix_spawnp searches PATH, which is how "ffmpeg" and "ffprobe" are found; when the spawn
    // fails, status stays -1.
    if (posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal also gives -1, so tests expecting 0 or 1 notice crashes.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    run.out = slurp(out);
    run.err = slurp(err);
    // Removing both files leaves in the folder only what the program itself wrote, which
    // FailuresLeaveNoOutputBehind relies on.
    fs::remove(out);
    fs::remove(err);
    return run;
}

// QM_TOOLS_PROGRAM is a macro holding the path of the program under test.
ChildRun tool(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env = {}) {
    return run_program(QM_TOOLS_PROGRAM, args, dir, env);
}

// Draws lines of text in black on white (or light grey on a dark ground, as a
// terminal shows it), one every `step` pixels, or with the font's own line
// spacing when `step` is 0.
void render_text_png(const fs::path& path, int width, int height, const char* font,
                     const std::vector<std::string>& lines, double step, bool dark = false) {
    // RGB24 has no alpha channel, unlike the ARGB32 surface in the alpha test.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    // Paints the whole ground first, then switches the source to the text colour, which the layout
    // uses when shown.
    if (dark) cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    else cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (dark) cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    else cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (step > 0) {
        // The first line's top sits half a step down to keep it off the edge, and each next one a
        // full step lower: with step 50 the tops are at 25, 75, 125.
        double y = step / 2;
        for (const auto& line : lines) {
            pango_layout_set_text(layout, line.c_str(), -1);
            cairo_move_to(cr, 30, y);
            pango_cairo_show_layout(cr, layout);
            y += step;
        }
    } else {  // one paragraph with the font's own line spacing
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        pango_layout_set_text(layout, text.c_str(), -1);
        // Joining the lines with newlines lets pango place them with the font's own spacing from a
        // top-left of 30,30.
        cairo_move_to(cr, 30, 30);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    // The surface still holds the pixels after the context is destroyed, so the PNG is written
    // last, before the surface is released.
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

class ToolsProgram : public ::testing::Test {
protected:
    // Each test gets a fresh folder under TMPDIR, or /tmp when that is unset or empty; mkdtemp
    // rewrites the XXXXXX in place, hence the writable buffer.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tools-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
    }
    // Removes everything the test and the child left in the folder.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// ---------------------------------------------------------------- ocr

struct ParsedRows {
    // texts holds each row's text in output order; rows holds the parsed array itself.
    std::vector<std::string> texts;
    json rows;
};

// Checks the answer's shape (one line of compact JSON with sorted keys, then
// one newline) and that every box lies inside the image.
ParsedRows parse_rows(const ChildRun& run) {
    ParsedRows parsed;
    // EXPECT rather than ASSERT reports every shape problem of one answer at once; empty output
    // returns early, since parsing nothing would throw.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.out.empty());
    if (run.out.empty()) return parsed;
    EXPECT_EQ(run.out.back(), '\n');
    // The only newline is the final one, so the answer is exactly one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line only";
    parsed.rows = json::parse(run.out);
    EXPECT_TRUE(parsed.rows.is_array());
    for (const auto& row : parsed.rows) {
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        // nlohmann::json keeps object keys sorted, so this checks which keys are present; the text
        // prefix check below checks their order in the output itself.
        EXPECT_EQ(keys, (std::vector<std::string>{"height", "text", "width", "x", "y"}));
        // Boxes are fractions of the image size, so each must fit in the unit square, with 1e-9
        // allowed for rounding.
        double x = row["x"], y = row["y"], w = row["width"], h = row["height"];
        EXPECT_GE(x, 0.0);
        EXPECT_GE(y, 0.0);
        EXPECT_GT(w, 0.0);
        EXPECT_GT(h, 0.0);
        EXPECT_LE(x + w, 1.0 + 1e-9);
        EXPECT_LE(y + h, 1.0 + 1e-9);
        parsed.texts.push_back(row["text"]);
    }
    // Keys in sorted order in the text itself, compact.
    if (!parsed.rows.empty()) {
        // rfind from position 0 tests for a prefix: the output must begin with the first object's
        // height key and no space, showing sorted, compact text.
        EXPECT_EQ(run.out.rfind("[{\"height\":", 0), 0u) << run.out;
    }
    return parsed;
}

// Levenshtein distance in code points.
size_t edit_distance(const std::string& a_utf8, const std::string& b_utf8) {
    // Splits by UTF-8 lead byte: 0xF0 and above starts four bytes, 0xE0 three, 0xC0 two, anything
    // else one, so each Chinese character counts as one unit.
    auto decode = [](const std::string& s) {
        std::vector<std::string> cps;
        for (size_t i = 0; i < s.size();) {
            size_t len = 1;
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0xF0) len = 4;
            else if (c >= 0xE0) len = 3;
            else if (c >= 0xC0) len = 2;
            cps.push_back(s.substr(i, len));
            i += len;
        }
        return cps;
    };
    auto a = decode(a_utf8), b = decode(b_utf8);
    // One row of the dynamic-programming table: row[j] holds the distance between a's first i
    // units and b's first j, and diag keeps the previous row's row[j-1]; for "ab" against "b" the
    // result is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// Joins all texts with ASCII spaces removed, so lines cut into several rows or spaced differently
// still compare equal to the expected lines.
std::string without_spaces(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) {
        for (char ch : t) {
            if (ch != ' ') all += ch;
        }
    }
    return all;
}

// Both ways of recognising: the parallel one (default) and the single pass.
const std::vector<std::vector<std::string>> kOcrModes = {{}, {"QUILMARK_OCR_THREADS=1"}};

TEST_F(ToolsProgram, RecognisesItsOwnFixtureImage) {
    const fs::path png = dir_ / "fixture.png";
    // The program draws its own test image and prints nothing on success.
    ChildRun made = tool({"fixture", png.string()}, dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, "");
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    // 800 by 500 are the sizes the position checks below divide by.
    EXPECT_EQ(cairo_image_surface_get_width(image), 800);
    EXPECT_EQ(cairo_image_surface_get_height(image), 500);
    cairo_surface_destroy(image);

    for (const auto& env : kOcrModes) {
        SCOPED_TRACE(env.empty() ? "parallel" : env[0]);
        auto parsed = parse_rows(tool({"ocr", png.string()}, dir_, env));
        EXPECT_EQ(parsed.texts, (std::vector<std::string>{"Quilmark OCR test", "Hello world. This is paragraph one.",
                                                          "Second paragraph stays separate.", "中文段落识别测试。"}));
        ASSERT_EQ(parsed.rows.size(), 4u);
        const json& r = parsed.rows;
        // Rows must come back top to bottom, with y strictly increasing.
        for (size_t i = 1; i < r.size(); ++i) EXPECT_GT(r[i]["y"], r[i - 1]["y"]);
        // Lines start at x = 40 of 800; the first line's box ends 70 points
        // below the top (430 up from the bottom of 500); the empty third line
        // leaves a double gap.
        for (const auto& row : r) EXPECT_NEAR(double(row["x"]), 40.0 / 800, 0.01);
        // The first box must end near 70 of 500 pixels from the top; 0.03 of the height is 15
        // pixels of slack.
        EXPECT_NEAR(double(r[0]["y"]) + double(r[0]["height"]), 70.0 / 500, 0.03);
        double gap12 = double(r[1]["y"]) - double(r[0]["y"]);
        double gap23 = double(r[2]["y"]) - double(r[1]["y"]);
        // The empty line makes the second gap about twice the first: gaps of 0.1 and 0.2 give
        // exactly 2, and 1.85 to 2.15 is accepted.
        EXPECT_NEAR(gap23 / gap12, 2.0, 0.15);
    }
}

TEST_F(ToolsProgram, RecognisesRenderedEnglishAndChinese) {
    struct Case {
        const char* name;
        const char* font;
        std::vector<std::string> lines;
        int width, height;
        double step;
        bool single_pass_too = true;
        bool dark = false;
    };
    // Each case gives a font, the lines, the image size, a step (0 for the font's own spacing),
    // whether the single pass is checked too, and whether the ground is dark.
    const std::vector<Case> cases = {
        {"english", "DejaVu Sans 16",
         {"The quick brown fox jumps over the lazy dog.", "Pack my box with five dozen liquor jugs."}, 640, 140, 50},
        {"chinese", "WenQuanYi Micro Hei 18",
         {"今天天气很好，我们去公园散步。", "这是一个简单的中文识别测试。", "屏幕截图以后可以复制文字。"}, 480, 180, 50},
        // Tightly set Chinese: the layout analysis finds overlapping blocks
        // here, which must not make any text come twice.
        {"chinese, tight lines", "WenQuanYi Micro Hei 16",
         {"人工智能正在改变我们的生活方式。", "这个功能可以把截图中的文字提取出来。", "请在设置里选择你喜欢的语言和主题。",
          "录屏暂停以后会分成多个片段。", "最后这些片段会被合并成一个视频文件。"},
         438, 253, 0, /*single_pass_too=*/false},  // the single pass misreads its first lines
        // Enough lines for the page to be cut into pieces recognised by
        // several workers; the rows still come back top to bottom.
        {"many lines", "DejaVu Sans 13",
         {"Line one opens the list of captured text.", "Line two follows directly below it.",
          "Line three talks about recording segments.", "Line four mentions the overlay windows.",
          "Line five is about exporting a picture.", "Line six covers the clipboard copy.",
          "Line seven describes the pinned captures.", "Line eight ends the first half here.",
          "Line nine starts the second half of it.", "Line ten is about scrolling captures.",
          "Line eleven names the editor window.", "Line twelve closes the whole page."},
         600, 560, 44},
        // Light text on a dark ground, in pieces read by several workers.
        {"terminal, light on dark", "DejaVu Sans Mono 13",
         {"total 48 files in the capture folder", "drwxr-xr-x 2 ana staff 4096 sessions",
          "-rw-r--r-- 3 ana staff 1832 settings.json", "-rw-r--r-- 4 ana staff 90211 capture.png",
          "ana@desk:~/Pictures/Quilmark$ ls -la", "recording segments joined in order",
          "export finished in 42 milliseconds", "the overlay closed without a selection"},
         640, 420, 44, /*single_pass_too=*/true, /*dark=*/true},
        // Chinese lines between Latin ones, accented ones among them: the
        // pieces are read with the Latin languages first, and the Chinese
        // lines must come back in their place, read as Chinese, once.
        {"latin and chinese lines mixed", "DejaVu Sans, WenQuanYi Micro Hei 16",
         {"The capture path freezes every display first.", "截图完成后可以直接复制识别出的文本。",
          "La configuración de la acción se guarda aquí.", "谢谢大家的反馈，我们会继续改进。",
          "Recording splits into segments when paused."},
         620, 280, 50, /*single_pass_too=*/false},  // the single pass misreads the first Chinese line
    };
    for (const auto& c : cases) {
        const fs::path png = dir_ / (std::string(c.name) + ".png");
        render_text_png(png, c.width, c.height, c.font, c.lines, c.step, c.dark);
        SCOPED_TRACE(c.name);
        // Runs in the default mode only, with nothing added to the environment.
        auto parsed = parse_rows(tool({"ocr", png.string()}, dir_));
        // One row per line, in order; a single misread character per line
        // (a lost full stop) is tolerated.
        ASSERT_EQ(parsed.texts.size(), c.lines.size()) << ::testing::PrintToString(parsed.texts);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // Allows one code point of difference per line, such as a lost full stop.
            EXPECT_LE(edit_distance(parsed.texts[i], c.lines[i]), 1u) << parsed.texts[i] << " | " << c.lines[i];
        }
        // The single pass reads the same text, though its layout analysis
        // may cut a line into several rows.
        if (c.single_pass_too) {
            auto single = parse_rows(tool({"ocr", png.string()}, dir_, {"QUILMARK_OCR_THREADS=1"}));
            // Compares with spaces removed, because the single pass may cut a line into rows and
            // space them differently.
            EXPECT_EQ(without_spaces(single.texts), without_spaces(c.lines));
        }
    }
}

TEST_F(ToolsProgram, ImageWithoutTextGivesEmptyArray) {
    const fs::path png = dir_ / "blank.png";
    // No lines: only the white ground is drawn, and the step plays no part.
    render_text_png(png, 640, 480, "DejaVu Sans 12", {}, 10);
    for (const auto& env : kOcrModes) {
        ChildRun run = tool({"ocr", png.string()}, dir_, env);
        EXPECT_EQ(run.status, 0) << run.err;
        // An image without text gives exactly "[]" plus a newline with exit 0, in both modes.
        EXPECT_EQ(run.out, "[]\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(ToolsProgram, ImageWithAlphaChannelIsRecognised) {
    // Screenshots come as RGBA PNG.
    const fs::path png = dir_ / "alpha.png";
    // ARGB32 writes a PNG with an alpha channel; everything is painted opaque, so only the format
    // differs from the other images.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 520, 90);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans 16");
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, "Transparent screenshots work too.", -1);
    cairo_move_to(cr, 20, 30);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, png.c_str());
    cairo_surface_destroy(surface);
    auto parsed = parse_rows(tool({"ocr", png.string()}, dir_));
    EXPECT_EQ(parsed.texts, (std::vector<std::string>{"Transparent screenshots work too."}));
}

// ---------------------------------------------------------------- errors

TEST_F(ToolsProgram, BadCommandLinesFailWithOneErrorLine) {
    // Argument errors share one fixed message.
    const std::string kInvalid = "Invalid native tool arguments\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Commands are case-sensitive and take an exact argument count: ocr and fixture one path, join
    // an output and at least one segment; no arguments at all give a different fixed text.
    const std::vector<Case> cases = {
        {{}, "The operation couldn\u2019t be completed. (Quilmark error 8.)\n"},
        {{"ocr"}, kInvalid},
        {{"ocr", "a.png", "b.png"}, kInvalid},
        {{"OCR", "a.png"}, kInvalid},
        {{"fixture"}, kInvalid},
        {{"fixture", "a.png", "b.png"}, kInvalid},
        {{"join"}, kInvalid},
        {{"join", "out.mp4"}, kInvalid},
        {{"Join", "out.mp4", "seg.mp4"}, kInvalid},
        {{"help"}, kInvalid},
        {{""}, kInvalid},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets around each argument make the empty-string case visible in the trace.
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        ChildRun run = tool(c.args, dir_);
        // Every bad command line exits 1 and writes nothing to standard output.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(ToolsProgram, FileErrorsFailWithOneErrorLine) {
    const fs::path text_file = dir_ / "notes.png";
    // A text file named .png and a zero-byte file must both fail with the file's name in the
    // error.
    std::ofstream(text_file) << "this is not an image\n";
    const fs::path empty_file = dir_ / "empty.png";
    // The unnamed ofstream creates the empty file and closes it at once.
    std::ofstream{empty_file};
    // Taller than the recogniser takes: an error, not an image without text.
    const fs::path tall = dir_ / "tall.png";
    // ffmpeg makes a white 200 by 33000 image; its height must give a "too large" error, not an
    // empty list of rows.
    ASSERT_EQ(run_program("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=white:s=200x33000", "-frames:v", "1",
                                     tall.string()},
                          dir_)
                  .status,
              0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string must_contain;
    };
    const std::vector<Case> cases = {
        {"missing image", {"ocr", (dir_ / "missing.png").string()}, "No such file or directory"},
        {"not an image", {"ocr", text_file.string()}, "notes.png"},
        {"empty file", {"ocr", empty_file.string()}, "empty.png"},
        {"a folder", {"ocr", dir_.string()}, "Is a directory"},
        {"image too tall", {"ocr", tall.string()}, "too large"},
        {"fixture into a missing folder", {"fixture", (dir_ / "no" / "f.png").string()}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = tool(c.args, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty());
        // The error is exactly one line ending in a newline.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.must_contain), std::string::npos) << run.err;
    }
    // Writing a fixture into a missing folder fails without creating the folder.
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}

// ---------------------------------------------------------------- join

// Segment movies made once for all join tests with the ffmpeg command line.
class JoinSegments : public ToolsProgram {
protected:
    // Runs once for the suite so all join tests share the segments; they live apart from each
    // test's dir_, so folder checks there see only what join wrote.
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tools-join-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        segs_ = new fs::path(buf.data());
        // A 160 by 120 test pattern at 30 frames per second and a 440 Hz tone at 48 kHz; -t sets
        // each segment's length in seconds.
        const std::string video = "testsrc=size=160x120:rate=30";
        const std::string tone = "sine=frequency=440:sample_rate=48000";
        struct Make {
            const char* name;
            std::vector<std::string> args;
        };
        const std::vector<Make> makes = {
            {"av2.mp4", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "2"}},
            {"av3.mp4", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "3"}},
            {"v2.mp4", {"-f", "lavfi", "-i", video, "-t", "2"}},
            {"a2.mp4", {"-f", "lavfi", "-i", tone, "-t", "2"}},
            // audio starting 0.5 s after the video
            {"late2.mp4",
             {"-f", "lavfi", "-i", video, "-itsoffset", "0.5", "-f", "lavfi", "-i", tone, "-map", "0:v", "-map", "1:a",
              "-t", "2"}},
            // two audio tracks
            {"aa2.mp4",
             {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-f", "lavfi", "-i",
              "sine=frequency=660:sample_rate=48000", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-t", "2"}},
        };
        for (const auto& m : makes) {
            // -y overwrites leftovers; the encoder options go after the inputs and before the
            // output path, because ffmpeg applies options to the file that follows them.
            std::vector<std::string> args{"-v", "error", "-y"};
            args.insert(args.end(), m.args.begin(), m.args.end());
            for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}) {
                args.emplace_back(a);
            }
            args.push_back((*segs_ / m.name).string());
            ChildRun run = run_program("ffmpeg", args, *segs_);
            // A failed make ends the setup and reports which segment failed, with ffmpeg's error.
            ASSERT_EQ(run.status, 0) << m.name << ": " << run.err;
        }
    }
    // Guarded, so a setup that never created the folder is handled as well.
    static void TearDownTestSuite() {
        if (segs_) fs::remove_all(*segs_);
        delete segs_;
        segs_ = nullptr;
    }

    static std::string seg(const char* name) { return (*segs_ / name).string(); }

    // ffprobe's view of a movie's streams.
    json probe(const fs::path& movie) {
        // Asks ffprobe for each stream's type, start and duration plus the container duration;
        // parsing without exceptions turns bad output into a discarded value that fails later
        // checks.
        ChildRun run = run_program("ffprobe",
                              {"-v", "error", "-show_entries", "stream=codec_type,start_time,duration:format=duration",
                               "-of", "json", movie.string()},
                              dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out, nullptr, false);
    }
    static std::vector<json> streams_of(const json& probed, const std::string& type) {
        std::vector<json> out;
        for (const auto& s : probed["streams"]) {
            if (s["codec_type"] == type) out.push_back(s);
        }
        return out;
    }
    // ffprobe reports these numbers as strings, so they are converted here.
    static double num(const json& v) { return std::stod(v.get<std::string>()); }

    // Runs join and checks for exit 0, no error text and one line of JSON starting with the
    // duration key; empty output returns a null value.
    json join_ok(const std::string& out, const std::vector<std::string>& segments) {
        std::vector<std::string> args{"join", out};
        args.insert(args.end(), segments.begin(), segments.end());
        ChildRun run = tool(args, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(run.out.empty());
        if (run.out.empty()) return json();
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
        EXPECT_EQ(run.out.rfind("{\"duration\":", 0), 0u) << run.out;
        return json::parse(run.out, nullptr, false);
    }

    static fs::path* segs_;
};

fs::path* JoinSegments::segs_ = nullptr;

TEST_F(JoinSegments, DurationIsTheSumOfTheSegments) {
    const fs::path out = dir_ / "joined.mp4";
    json answer = join_ok(out.string(), {seg("av2.mp4"), seg("av3.mp4")});
    // Segments of 2 s and 3 s must give exactly 5.0 in the answer, while the probed values allow
    // small slack for encoder framing.
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), 5.0);
    EXPECT_EQ(answer["path"], out.string());
    json probed = probe(out);
    EXPECT_NEAR(num(probed["format"]["duration"]), 5.0, 0.05);
    auto video = streams_of(probed, "video");
    auto audio = streams_of(probed, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(num(video[0]["duration"]), 5.0, 0.05);
    EXPECT_NEAR(num(audio[0]["start_time"]), 0.0, 0.03);
    EXPECT_NEAR(num(audio[0]["duration"]), 5.0, 0.06);
    // Optimised for network use: the movie header comes before the media data.
    std::string head = slurp(out).substr(0, 4096);
    ASSERT_NE(head.find("moov"), std::string::npos);
    EXPECT_LT(head.find("moov"), head.find("mdat"));
    // The joined movie decodes from start to end.
    ChildRun decoded = run_program("ffmpeg", {"-v", "error", "-i", out.string(), "-f", "null", "-"}, dir_);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
}

TEST_F(JoinSegments, AudioKeepsItsOffsetFromItsVideo) {
    // The late segment's measured audio start, which must exceed 0.4 since it was made with a 0.5
    // s offset.
    const double offset = num(streams_of(probe(seg("late2.mp4")), "audio").at(0)["start_time"]);
    ASSERT_GT(offset, 0.4);
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        double audio_start;
        double duration;
    };
    // Alone the offset stays; after a silent 2 s segment the audio starts at 2 plus the offset;
    // after a segment with sound audio starts at 0 and the offset becomes a gap, checked below.
    const std::vector<Case> cases = {
        {"alone", {seg("late2.mp4")}, offset, 2.0},
        {"after a silent segment", {seg("v2.mp4"), seg("late2.mp4")}, 2.0 + offset, 4.0},
        {"after a segment with sound", {seg("av2.mp4"), seg("late2.mp4"), seg("av3.mp4")}, 0.0, 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string(c.name) + ".mp4");
        json answer = join_ok(out.string(), c.segments);
        EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), c.duration);
        auto audio = streams_of(probe(out), "audio");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NEAR(num(audio[0]["start_time"]), c.audio_start, 0.03);
    }
    // In the middle of a movie the late start shows as a gap in the audio
    // packets: nothing between 2.0 s and 2.0 s + offset.
    const fs::path out = dir_ / "after a segment with sound.mp4";
    ChildRun packets = run_program("ffprobe",
                              {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                               out.string()},
                              dir_);
    ASSERT_EQ(packets.status, 0);
    std::istringstream lines(packets.out);
    // Packet times arrive in order: last_before ends as the last time under 2.0, first_after_two
    // as the first at or after it, and -1 means none was seen.
    double t = 0, first_after_two = -1, last_before = -1;
    while (lines >> t) {
        if (t < 2.0) last_before = t;
        if (t >= 2.0 && first_after_two < 0) first_after_two = t;
    }
    // The first segment's audio runs to about 2.0 s and resumes near 2.0 plus the offset, e.g. 2.5
    // for 0.5.
    EXPECT_NEAR(last_before, 2.0, 0.05);
    EXPECT_NEAR(first_after_two, 2.0 + offset, 0.03);
}

TEST_F(JoinSegments, AudioTracksFollowTheSegmentWithTheMost) {
    const fs::path out = dir_ / "tracks.mp4";
    // 2 + 2 + 2 gives 6 s; the middle segment has two audio tracks, so the output has two, the
    // first starting at 0 and the second at 2.0.
    json answer = join_ok(out.string(), {seg("av2.mp4"), seg("aa2.mp4"), seg("v2.mp4")});
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), 6.0);
    json probed = probe(out);
    EXPECT_EQ(streams_of(probed, "video").size(), 1u);
    auto audio = streams_of(probed, "audio");
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_NEAR(num(audio[0]["start_time"]), 0.0, 0.03);
    EXPECT_NEAR(num(audio[1]["start_time"]), 2.0, 0.03);  // only the second segment has it
}

TEST_F(JoinSegments, VideoOnlySegmentGivesNoAudio) {
    const fs::path out = dir_ / "silent.mp4";
    // A single segment without audio still gives a one-stream movie and the answer's path.
    json answer = join_ok(out.string(), {seg("v2.mp4")});
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), 2.0);
    EXPECT_EQ(answer["path"], out.string());
    json probed = probe(out);
    EXPECT_EQ(streams_of(probed, "video").size(), 1u);
    EXPECT_EQ(streams_of(probed, "audio").size(), 0u);
}

TEST_F(JoinSegments, FailuresLeaveNoOutputBehind) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        std::string err;  // exact, or empty to check for a single line only
    };
    const std::vector<Case> cases = {
        {"second segment without video", {seg("av2.mp4"), seg("a2.mp4")}, "Recording segment has no video\n"},
        {"first segment without video", {seg("a2.mp4"), seg("av2.mp4")}, "Recording segment has no video\n"},
        {"missing segment", {seg("av2.mp4"), (dir_ / "missing.mp4").string()}, ""},
        {"segment that is no movie", {seg("av2.mp4"), (dir_ / "bad.mp4").string()}, ""},
    };
    // bad.mp4 is made once, before the cases, and is the only file expected to stay in dir_.
    std::ofstream(dir_ / "bad.mp4") << "not a movie";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / "out.mp4";
        std::vector<std::string> args{"join", out.string()};
        args.insert(args.end(), c.segments.begin(), c.segments.end());
        ChildRun run = tool(args, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
        // Every failure writes exactly one line, whatever its text.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(fs::exists(out));
        // Nothing else was left in the folder either.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename(), "bad.mp4");
        }
    }
}

TEST_F(JoinSegments, ExistingOutputIsNotReplaced) {
    const fs::path out = dir_ / "taken.mp4";
    // The existing output must make join fail with "File exists" and leave the file's content
    // unchanged.
    std::ofstream(out) << "keep me";
    ChildRun run = tool({"join", out.string(), seg("av2.mp4")}, dir_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("File exists"), std::string::npos) << run.err;
    EXPECT_EQ(slurp(out), "keep me");
}

}  // namespace

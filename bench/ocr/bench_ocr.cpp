// Text recognition of a 1920x1080 page of text through the tools program:
// whole-process wall time of the parallel recogniser (the default) against
// the single-pass mode (QUILMARK_OCR_THREADS=1), and how well the words of the
// two results agree.
//
// usage: bench_ocr [runs] [image.png]   (default 10 runs of each, a rendered page)
// BENCH_OCR_SHOW=1 prints both answers, BENCH_OCR_KEEP=1 keeps the page.
#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// This process's environment, copied for each child without any thread setting.
extern char** environ;

namespace {

// Paragraphs are cycled down the left column until the page is full.
const char* const kParagraphs[] = {
    "The capture path freezes every display before the overlay appears, so the picture the user selects "
    "from is exactly what was on screen at the moment of the shortcut. Each display is read once and "
    "encoded in parallel, and the overlay windows are parked off screen until their pictures are ready.",
    "Recording splits into segments whenever the user pauses. At the end the segments are joined without "
    "re-encoding, which keeps the quality and takes a fraction of the time that a second encode would need.",
    "中文段落识别测试，这是一段用于检查识别结果的文字。截图完成后可以直接复制识别出的文本。",
    "Open issues for the next milestone: long pages in the scrolling capture need a better overlap search; "
    "text recognition should keep the reading order of two columns; the editor loses the selection after "
    "an undo of a text annotation; the tray menu should show the last three captures.",
    "Measurements were taken on a laptop with eight cores and sixteen gigabytes of memory. The figures are "
    "medians of nine runs each, with a cold cache for the first run and a warm cache for the others. "
    "Capture of two displays: 38 ms. Overlay ready: 212 ms. Export as PNG: 95 ms. Joining four segments "
    "of ten minutes each: 1.8 s. Upload of a capture: 640 ms.",
    "谢谢大家的反馈，我们会继续改进录屏和文字识别的体验。",
};

// Lines are cycled down the right column.
const char* const kTerminal[] = {
    "$ ls -la build/assets",
    "total 48",
    "drwxr-xr-x 3 user user  4096 Mar  3 10:12 .",
    "drwxr-xr-x 9 user user  4096 Mar  3 10:12 ..",
    "drwxr-xr-x 2 user user  4096 Mar  3 10:14 tools",
    "$ git log --oneline | head",
    "a1b2c3d Join segments without re-encoding",
    "e4f5a6b Keep audio aligned with its video",
    "c7d8e9f Recognise text blocks in parallel",
    "0a1b2c3 Draw the test image with the system font",
    "$ make test",
    "Running unit tests...",
    "[ PASSED ] 128 tests from 24 test suites.",
    "Running display tests...",
    "[ PASSED ] 37 tests from 9 test suites.",
    "$ du -sh recordings/*",
    "412M recordings/first-session",
    "1.2G recordings/long-interview",
    "96M  recordings/short-demo",
};

// Creates a layout on cr; a positive wrap_width in pixels is turned into Pango units, and zero
// leaves lines unwrapped. The description can be freed at once because the layout keeps its own
// copy. The caller releases the layout with g_object_unref.
PangoLayout* make_layout(cairo_t* cr, const char* font, int wrap_width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (wrap_width > 0) pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
    return layout;
}

// A document-like page: a title bar, wrapped paragraphs in English and
// Chinese on the left, a terminal-like column on the right.
void render_page(const std::string& path) {
    // The RGB24 surface has no alpha; it is painted white first, and then the grey title bar goes
    // on top.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.93, 0.94, 0.96);
    cairo_rectangle(cr, 0, 0, 1920, 40);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);

    PangoLayout* title = make_layout(cr, "DejaVu Sans 11", 0);
    pango_layout_set_text(title, "Quarterly report: capture and recording pipeline", -1);
    cairo_move_to(cr, 16, 10);
    pango_cairo_show_layout(cr, title);
    g_object_unref(title);

    // The second family in the list supplies glyphs for the Chinese paragraphs.
    PangoLayout* doc = make_layout(cr, "DejaVu Sans, WenQuanYi Micro Hei 11", 900);
    pango_layout_set_spacing(doc, 4 * PANGO_SCALE);
    double y = 64;
    // i has no bound: paragraphs repeat by modulo until the next one would end below y = 1060, and
    // that one is not drawn, so no paragraph is cut.
    for (size_t i = 0;; ++i) {
        pango_layout_set_text(doc, kParagraphs[i % std::size(kParagraphs)], -1);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(doc, &w, &h);
        if (y + h > 1060) break;
        cairo_move_to(cr, 48, y);
        pango_cairo_show_layout(cr, doc);
        // An 18 px gap separates paragraphs, on top of the 4 px line spacing inside them.
        y += h + 18;
    }
    g_object_unref(doc);

    PangoLayout* term = make_layout(cr, "DejaVu Sans Mono 10", 0);
    y = 64;
    // Lines go every 21 px from y = 64 while y + 20 stays under 1060, i.e. 47 lines with the last
    // at y = 1030, so the 19 terminal lines repeat about two and a half times.
    for (size_t i = 0; y + 20 < 1060; ++i, y += 21) {
        pango_layout_set_text(term, kTerminal[i % std::size(kTerminal)], -1);
        cairo_move_to(cr, 1060, y);
        pango_cairo_show_layout(cr, term);
    }
    g_object_unref(term);

    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

struct Run {
    double seconds;
    double cpu_seconds;  // user + system time of the program and its workers
    std::string out;
    // Holds the waitpid status; it stays -1 when the spawn fails, which main reports as a failure.
    int status;
};

// Spawns the tools program with "ocr <image>", sends its stdout to out_path (truncated each time)
// and waits for it. CPU time is the change in RUSAGE_CHILDREN across the run, which counts only
// children that have been waited for.
Run run_tool(const std::string& image, const std::string& out_path, bool single_pass) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // Any inherited QUILMARK_OCR_THREADS is dropped (rfind at 0 is a prefix test), so the
        // parallel run uses the tool's default.
        if (std::string(*e).rfind("QUILMARK_OCR_THREADS=", 0) != 0) env_text.emplace_back(*e);
    }
    if (single_pass) env_text.emplace_back("QUILMARK_OCR_THREADS=1");
    std::vector<char*> envp;
    // envp points into the strings of env_text, so env_text must stay unchanged until the spawn.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = QM_TOOLS_PROGRAM;
    std::string word = "ocr";
    std::string arg = image;
    char* argv[] = {program.data(), word.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's descriptor 1 is opened on out_path, created with mode 0600 when missing.
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    // The wall time brackets both spawn and waitpid, so it includes the process's start-up and
    // exit.
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) == 0) waitpid(pid, &status, 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    auto tv = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    // User plus system time for the interval; e.g. 1.2 s of user time and 0.3 s of system time
    // give 1.5 s.
    double cpu = tv(after.ru_utime) - tv(before.ru_utime) + tv(after.ru_stime) - tv(before.ru_stime);
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(out_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return {secs, cpu, ss.str(), status};
}

// When the JSON is an array, stores its length in *rows and counts every whitespace-separated word
// of each row's "text", where a missing text counts as empty. Any other input gives an empty map
// and leaves *rows unchanged.
std::map<std::string, int> words_of(const std::string& json_text, size_t* rows) {
    std::map<std::string, int> words;
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    auto answer = nlohmann::json::parse(json_text, nullptr, false);
    if (!answer.is_array()) return words;
    *rows = answer.size();
    for (const auto& row : answer) {
        std::istringstream text(row.value("text", ""));
        std::string w;
        while (text >> w) ++words[w];
    }
    return words;
}

// Other work on the machine slows the parallel run most: shown beside the figures.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

// v is taken by value, so sorting leaves the caller's samples in order; e.g. {3, 1, 2, 4} gives
// 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one run is made, so there is always a sample; a non-numeric argument, which atoi
    // reads as 0, becomes 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when set and non-empty; mkdtemp rewrites the XXXXXX in place, hence the
    // writable buffer.
    std::string dir_pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-ocr-XXXXXX";
    std::vector<char> dir_buf(dir_pattern.begin(), dir_pattern.end());
    dir_buf.push_back('\0');
    if (!mkdtemp(dir_buf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = dir_buf.data();
    std::string image = argc > 2 ? argv[2] : dir + "/page.png";
    // A page is rendered only when no image was given, and only a rendered page is deleted at the
    // end.
    if (argc <= 2) render_page(image);
    std::string out = dir + "/out.json";

    std::vector<double> parallel, single, parallel_cpu, single_cpu;
    std::string parallel_out, single_out;
    // The two modes take turns, so that other work on the machine weighs on
    // both alike.
    const int single_runs = runs;
    for (int i = 0; i < runs; ++i) {
        auto r = run_tool(image, out, false);
        if (r.status != 0) {
            std::fprintf(stderr, "tools program failed (status %d)\n", r.status);
            return 1;
        }
        parallel.push_back(r.seconds);
        parallel_cpu.push_back(r.cpu_seconds);
        // Only the last output of each mode is kept for the word comparison.
        parallel_out = r.out;
        auto s = run_tool(image, out, true);
        if (s.status != 0) {
            std::fprintf(stderr, "tools program failed in single-pass mode (status %d)\n", s.status);
            return 1;
        }
        single.push_back(s.seconds);
        single_cpu.push_back(s.cpu_seconds);
        single_out = s.out;
    }
    size_t rows_parallel = 0, rows_single = 0;
    auto ours = words_of(parallel_out, &rows_parallel);
    auto reference = words_of(single_out, &rows_single);
    int matched = 0, total = 0, extra = 0;
    // Words count with their repeats, capped at the reference count; e.g. "the" 5 times in the
    // single-pass text and 4 times in the parallel text gives 4 matched of 5.
    for (const auto& [w, n] : reference) {
        total += n;
        auto it = ours.find(w);
        matched += std::min(n, it == ours.end() ? 0 : it->second);
    }
    // Counts surplus repeats in the parallel result; e.g. 3 of a word against 2 adds 1.
    for (const auto& [w, n] : ours) {
        auto it = reference.find(w);
        extra += std::max(0, n - (it == reference.end() ? 0 : it->second));
    }
    double tp = median(parallel), ts = median(single);
    std::printf("ocr 1920x1080 page, whole process (%s)\n", image.c_str());
    std::printf("  parallel (default):   median %.3f s over %d runs (min %.3f s), CPU %.2f s, %zu rows\n", tp, runs,
                *std::min_element(parallel.begin(), parallel.end()), median(parallel_cpu), rows_parallel);
    std::printf("  single pass:          median %.3f s over %d runs (min %.3f s), CPU %.2f s, %zu rows\n", ts,
                single_runs, *std::min_element(single.begin(), single.end()), median(single_cpu), rows_single);
    std::printf("  load average:         %s", load_average().c_str());
    std::printf("  ratio:                %.2fx of one pass (speed-up %.2fx)\n", tp / ts, ts / tp);
    std::printf("  word agreement:       %d / %d reference words (%.1f%%), %d extra words\n", matched, total,
                total ? 100.0 * matched / total : 100.0, extra);
    if (std::getenv("BENCH_OCR_SHOW")) {
        std::printf("--- parallel\n%s--- single pass\n%s", parallel_out.c_str(), single_out.c_str());
    }
    unlink(out.c_str());
    if (argc <= 2 && !std::getenv("BENCH_OCR_KEEP")) unlink(image.c_str());
    // rmdir removes only an empty directory, so a kept page keeps its directory too.
    rmdir(dir.c_str());
    return 0;
}

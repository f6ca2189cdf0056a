// Export of a 3840x2160 session with 20 annotations, a 60-pixel frame with a
// graded background and a shadow, scaled to 1920x1080, as PNG and as JPEG;
// each beside ImageMagick's convert doing the same resize, border and encode
// of the same input in one command, measured in the same run.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/export_media.hpp"
#include "paths/paths.hpp"
#include "screenshot.hpp"
#include "session_store/session_store.hpp"

using namespace quilmark;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds on the steady clock since t0.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Returns the fastest of the timed runs, but returns -1 as soon as one call of f reports failure,
// so callers can tell a failed tool from a slow one.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (!f()) return -1;
        best = std::min(best, ms_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument, when given, overrides the path to convert.
    const std::string convert = argc > 1 ? argv[1] : "/usr/bin/convert";
    // Each run gets a fresh directory under the temp directory, named by a new uuid, and removes
    // it at the end.
    const fs::path root = fs::temp_directory_path() / ("qm-bench-export-" + paths::new_uuid());
    fs::create_directories(root / "sessions");
    fs::create_directories(root / "out");
    AppState state(root, Settings::defaults());
    auto session = session_store::create_session(state, bench_support::screenshot(), Rect{0, 0, 3840, 2160});
    // On failure the stored error is displayed and the benchmark stops with status 1.
    if (!session) {
        std::fprintf(stderr, "could not store the session: %s\n", session.error().display().c_str());
        return 1;
    }

    exporter::ExportRequest r;
    r.session_id = session->id;
    r.width = 1920;
    r.height = 1080;
    r.quality = 90;
    r.margin = 60;
    r.background = "atardecer";
    r.shadow = true;
    r.destination = (root / "out").string();
    // The ten kinds are cycled, so each appears twice among the 20 marks.
    const char* kinds[] = {"box", "arrow", "highlight", "blur", "text", "step", "ellipse", "line", "brush", "mosaic_box"};
    for (int i = 0; i < 20; ++i) {
        encode::anotacion::Anotacion a;
        a.kind = kinds[i % 10];
        // f runs from 0 to 0.95; e.g. i = 10 gives a mark from (0.35, 0.33) to (0.55, 0.48).
        const float f = float(i) / 20.0f;
        a.x1 = 0.05f + 0.6f * f;
        a.y1 = 0.08f + 0.5f * f;
        a.x2 = a.x1 + 0.2f;
        a.y2 = a.y1 + 0.15f;
        a.color = "#ef4444";
        if (a.kind == "text") a.text = "Etiqueta " + std::to_string(i);
        if (a.kind == "step") a.text = std::to_string(i + 1);
        if (a.kind == "brush")
            for (int k = 0; k < 12; ++k) a.points.push_back({a.x1 + 0.015f * float(k), a.y1 + 0.01f * float(k % 3)});
        r.annotations.push_back(a);
    }

    const bool have_convert = fs::exists(convert);
    for (const char* format : {"png", "jpg"}) {
        r.format = format;
        // All five exports use the same request; a failed export prints its error, and the -1 that
        // results ends the program with status 1.
        const double ours = best_of(5, [&] {
            auto res = exporter::export_media(state, r, {});
            if (!res) std::fprintf(stderr, "export failed: %s\n", res.error().display().c_str());
            return bool(res);
        });
        if (ours < 0) return 1;
        std::printf("export %s 3840x2160 -> 1920x1080, 20 marks, frame 60 + shadow: %.1f ms", format, ours);
        if (!have_convert) {
            std::printf(" (convert not installed)\n");
            continue;
        }
        const std::string out = (root / (std::string("convert.") + format)).string();
        // The single quotes keep the shell from splitting the paths; '1920x1080!' forces the exact
        // size regardless of aspect, and -quality 90 is added only for jpg to match r.quality.
        const std::string cmd = convert + " '" + session->image_path + "' -resize '1920x1080!' -bordercolor '#5874f5' -border 60 " +
                                (std::string(format) == "jpg" ? "-quality 90 " : "") + "'" + out + "'";
        const double theirs = best_of(3, [&] {
            int rc = std::system(cmd.c_str());
            // system returns -1 when it could not run a shell; otherwise the run counts only if
            // the command exited normally with status 0.
            return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
        });
        if (theirs < 0) {
            std::printf(" (convert failed)\n");
            continue;
        }
        // The goal is met when our time is at most a tenth of convert's.
        std::printf("; convert: %.1f ms; ratio %.3fx (goal <= 0.1x: %s)\n", theirs, ours / theirs,
                    ours / theirs <= 0.1 ? "met" : "MISSED");
    }
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

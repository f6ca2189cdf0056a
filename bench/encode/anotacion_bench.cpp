// Burning 50 mixed annotations into a 3840x2160 screenshot.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <tbb/task_arena.h>

#include "encode/anotacion.hpp"
#include "screenshot.hpp"

using quilmark::encode::anotacion::Anotacion;

// Both renderers draw the same 50 marks onto a fresh copy of the shared screenshot, and the
// fastest of 15 rounds is kept for each.
int main() {
    const auto shot = bench_support::screenshot();
    std::vector<Anotacion> list;
    // The ten kinds are cycled by i % 10, so each kind appears five times among the 50 marks.
    const char* kinds[] = {"box", "ellipse", "line", "arrow", "brush", "highlight", "mosaic", "mosaic_box", "text", "step"};
    for (int i = 0; i < 50; ++i) {
        Anotacion a;
        a.kind = kinds[i % 10];
        // f runs from 0 to 0.98 in fractions of the image; e.g. i = 25 gives f = 0.5 and a mark
        // from (0.25, 0.25) to (0.5, 0.45).
        const float f = float(i) / 50.0f;
        a.x1 = 0.05f + 0.4f * f;
        a.y1 = 0.1f + 0.3f * f;
        a.x2 = a.x1 + 0.25f;
        a.y2 = a.y1 + 0.2f;
        a.color = "#ef4444";
        if (a.kind == "text") a.text = "Label " + std::to_string(i);
        if (a.kind == "step") a.text = std::to_string(i);
        // Brush and mosaic marks get 12 points that step right by 0.02 and zig-zag down by 0, 0.01
        // and 0.02 in y.
        if (a.kind == "brush" || a.kind == "mosaic")
            for (int k = 0; k < 12; ++k) a.points.push_back({a.x1 + 0.02f * float(k), a.y1 + 0.01f * float(k % 3)});
        list.push_back(a);
    }
    // Banded on every thread, beside the reference: one single-threaded pass
    // of the same rasteriser. The two alternate so both meet the same load.
    double best = 1e18, single = 1e18;
    // The arena allows one thread, so the one-pass renderer runs without any other workers.
    tbb::task_arena one(1);
    for (int run = 0; run < 15; ++run) {
        // Each render writes into img, so img is reset from the shot before each timed span, and
        // the copy stays outside the timing.
        auto img = shot;
        auto t0 = std::chrono::steady_clock::now();
        quilmark::encode::anotacion::render_annotations(img, list);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        img = shot;
        t0 = std::chrono::steady_clock::now();
        one.execute([&] { quilmark::encode::anotacion::render_annotations_one_pass(img, list); });
        single = std::min(single, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("Annotation burn-in, 50 mixed marks on %ux%u: %.1f ms (goal <= 30 ms: %s)\n", shot.width, shot.height,
                best, best <= 30.0 ? "met" : "MISSED");
    // A ratio below 1 means the banded renderer beat the one-pass run on one thread.
    std::printf("Annotation burn-in, one pass on one thread: %.1f ms; ratio %.2fx\n", single, best / single);
    return 0;
}

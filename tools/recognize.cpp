// `ocr`: text recognition with Tesseract. Rows are text lines with boxes as
// fractions of the image (top-left origin), in reading order.
//
// A single Tesseract pass over a full screenshot takes seconds, so the page is
// first cut into pieces with the cheap layout analysis (text blocks, and runs
// of lines inside big blocks) while the recogniser loads its models; the
// pieces are then recognised in parallel by worker processes forked from the
// loaded recogniser, which share its models copy-on-write instead of loading
// them once per thread (loading chi_sim+eng costs about 0.45 s, and eight
// loads at once contend for memory). Each piece is read with the Latin
// languages first and its doubtful lines again with all of them (see
// kLatinLanguages). Rows come back in piece order, which is the layout's
// reading order. QUILMARK_OCR_THREADS=1 keeps the single pass.
//
// The models are never freed: the program ends right after its answer, and
// freeing them one allocation at a time took 0.15-0.2 s of every run.
//
// This file: the command and its two ways through, the single pass and the
// pieces in parallel. The image is read in ocr_image, cut into pieces in
// ocr_layout, read in ocr_reader and by the workers of ocr_workers.
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "commands.hpp"
#include "ocr_image.hpp"
#include "ocr_layout.hpp"
#include "ocr_reader.hpp"
#include "ocr_workers.hpp"
#include "output.hpp"

namespace quilmark::mac_tools {
namespace {

using namespace ocr;

Outcome<std::vector<Row>> recognize_single_pass(Pix* pix) {
    tesseract::TessBaseAPI api;
    if (!init_recogniser(api, kLanguages)) return ToolFailure{"Could not load the text recognition languages"};
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix);
    if (api.Recognize(nullptr) != 0) return ToolFailure{"Text recognition failed"};
    std::vector<Row> rows;
    collect_rows(api, pixGetWidth(pix), pixGetHeight(pix), rows);
    return rows;
}

Outcome<std::vector<Row>> recognize_parallel(Pix* pix, unsigned workers, ModelLoader& loader,
                                             ModelLoader& latin_loader) {
    const int width = pixGetWidth(pix);
    const int height = pixGetHeight(pix);
    // The layout analysis finds the same blocks and lines in the grey image
    // as in the colour one, in four fifths of the time.
    PixPtr gray(pixConvertTo8(pix, 0));
    auto layout = find_text_blocks(gray ? gray.get() : pix);
    const bool latin_loaded = latin_loader.wait();
    if (!loader.wait() || !latin_loaded) return ToolFailure{"Could not load the text recognition languages"};
    tesseract::TessBaseAPI& api = loader.api();
    tesseract::TessBaseAPI& latin = latin_loader.api();

    auto pieces = make_pieces(stack_blocks(merge_overlapping(join_line_scraps(layout.blocks))), layout.dense_lines,
                              workers, gray.get(),
                              width, height);
    for (auto* a : {&api, &latin}) {
        a->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        a->SetImage(pix);
    }

    std::vector<std::vector<Row>> results;
    if (pieces.size() <= 1) {
        results.resize(pieces.size());
        bool failed = false;
        for (size_t k = 0; k < pieces.size(); ++k) recognize_piece(api, latin, pieces, k, width, height, results[k], failed);
        if (failed) return ToolFailure{"Text recognition failed"};
    } else {
        auto outcome = recognize_in_workers(api, latin, pieces, std::min<unsigned>(workers, unsigned(pieces.size())),
                                            width, height);
        if (!outcome.ok()) return outcome.failure();
        results = std::move(outcome).value();
    }
    std::vector<Row> rows;
    for (auto& r : results) {
        for (auto& row : r) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Outcome<void> recognize(const std::string& image_path) {
    setMsgSeverity(L_SEVERITY_NONE);
    const unsigned workers = worker_count();
    Outcome<std::vector<Row>> rows = std::vector<Row>{};
    // Tesseract's OpenMP regions spin while they wait: with one recogniser on
    // a single core, or several recognisers at once, they only take the cores
    // from the work (a busy machine made one pass 30 times slower), so they
    // run serially.
    omp_set_max_active_levels(0);
    if (workers <= 1) {
        auto pix = load_image(image_path);
        if (!pix.ok()) return pix.failure();
        rows = recognize_single_pass(pix.value().get());
    } else {
        // The recognisers allocate and free a great deal; returning memory
        // to the system and taking it back each time cost about 0.1 s a run.
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_TOP_PAD, 64 << 20);
        auto checked = check_image_path(image_path);
        if (!checked.ok()) return checked.failure();
        ModelLoader loader, latin_loader;
        loader.start(kLanguages);
        latin_loader.start(kLatinLanguages);
        auto pix = load_image(image_path);
        if (!pix.ok()) return pix.failure();
        rows = recognize_parallel(pix.value().get(), workers, loader, latin_loader);
    }
    if (!rows.ok()) return rows.failure();
    nlohmann::json answer = nlohmann::json::array();
    for (const auto& row : rows.value()) {
        answer.push_back({{"text", row.text}, {"x", row.x}, {"y", row.y}, {"width", row.width},
                          {"height", row.height}});
    }
    return output(answer);
}

}  // namespace quilmark::mac_tools

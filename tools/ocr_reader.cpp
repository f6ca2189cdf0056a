/*
 * Sets up Tesseract recognisers, loads their models on a background thread, and reads pieces of
 * the page into Rows whose boxes are fractions of the image size. A piece that is not dense is
 * read first with the `latin` recogniser; each run of consecutive lines holding a low-confidence
 * word is read again with the `full` recogniser, inside a rectangle kept clear of the piece's
 * other lines. Dense pieces go to `full` directly. ModelLoader::wait must return before its
 * recogniser is used, since the thread fills it.
 */
#include "ocr_reader.hpp"

#include <omp.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cjk_spacing.hpp"

namespace quilmark::mac_tools::ocr {

// Returns true only when Init reports 0; a null data path leaves the model location to Tesseract.
bool init_recogniser(tesseract::TessBaseAPI& api, const char* languages) {
    // Tesseract's diagnostics would otherwise end up on standard error,
    // which carries only the error line of a failed run.
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    return api.Init(nullptr, languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
}

void ModelLoader::start(const char* languages) {
    // The thread keeps `this` and the `languages` pointer, so the loader and that string must
    // outlive it until wait joins it.
    thread_ = std::thread([this, languages] {
        // With zero active levels, OpenMP parallel regions opened on this thread run with a single
        // thread.
        omp_set_max_active_levels(0);
        loaded_ = init_recogniser(api_, languages);
    });
}

// Joining only while joinable lets wait be called again and return the same result; loaded_ is
// read after the join, so the thread's write is seen.
bool ModelLoader::wait() {
    if (thread_.joinable()) thread_.join();
    return loaded_;
}

namespace {

// An empty or all-whitespace string gives an empty result, which read_lines then skips.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A text line as read by a recogniser.
struct ReadLine {
    Row row;
    Box4 box;
    bool doubtful;  // some word below kRetryConfidence
};

// The lines of the last recognition with their boxes in pixels, in reading
// order; lines without text are left out.
std::vector<ReadLine> read_lines(tesseract::TessBaseAPI& api, int width, int height) {
    // A line is added when its first word is reached, and the words that follow mark it doubtful,
    // so the flag covers every word of the line.
    std::vector<ReadLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    // in_line turns true only once a line is kept, so words of a skipped line (empty, without text
    // or without a box) never mark the previous line doubtful.
    bool in_line = false;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            in_line = false;
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!raw) continue;
            std::string text = remove_cjk_spaces(trim(raw.get()));
            Box4 b{};
            if (text.empty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) {
                continue;
            }
            // Clamping keeps each box inside the image with right ≥ left and bottom ≥ top, so the
            // fractions stay within 0..1; e.g. left 100, right 300 in a 1000-wide image gives x
            // 0.1 and width 0.2.
            b.left = std::clamp(b.left, 0, width);
            b.right = std::clamp(b.right, b.left, width);
            b.top = std::clamp(b.top, 0, height);
            b.bottom = std::clamp(b.bottom, b.top, height);
            Row row{std::move(text), double(b.left) / width, double(b.top) / height,
                    double(b.right - b.left) / width, double(b.bottom - b.top) / height};
            lines.push_back({std::move(row), b, false});
            in_line = true;
        }
        if (in_line && !it->Empty(tesseract::RIL_WORD) && it->Confidence(tesseract::RIL_WORD) < kRetryConfidence) {
            lines.back().doubtful = true;
        }
    } while (it->Next(tesseract::RIL_WORD));
    return lines;
}

// The rectangle in which a run of doubtful lines is read again: their lines
// with a little margin, up to half way to any other line of the piece above
// or below them, so that no other line is read twice.
Box4 retry_box(const std::vector<ReadLine>& lines, size_t first, size_t end, const Box4& piece) {
    Box4 box = lines[first].box;
    for (size_t i = first + 1; i < end; ++i) {
        box.left = std::min(box.left, lines[i].box.left);
        box.top = std::min(box.top, lines[i].box.top);
        box.right = std::max(box.right, lines[i].box.right);
        box.bottom = std::max(box.bottom, lines[i].box.bottom);
    }
    const int pad = 4;
    // The run's bounding box grows by 4 pixels on each side but never past the piece.
    Box4 out{std::max(piece.left, box.left - pad), std::max(piece.top, box.top - pad),
             std::min(piece.right, box.right + pad), std::min(piece.bottom, box.bottom + pad)};
    // Only lines that overlap the rectangle horizontally limit it. E.g. a line above with bottom
    // 104 and a run top of 110: the padded top 106 becomes (104 + 110 + 1) / 2 = 107.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i >= first && i < end) continue;
        const Box4& o = lines[i].box;
        if (o.right <= out.left || out.right <= o.left) continue;
        if (o.bottom <= box.top) out.top = std::max(out.top, (o.bottom + box.top + 1) / 2);
        if (o.top >= box.bottom) out.bottom = std::min(out.bottom, (box.bottom + o.top) / 2);
    }
    return out;
}

bool recognize_box(tesseract::TessBaseAPI& api, const Box4& b, bool dark_on_light) {
    // A light-ground piece turns off Tesseract's inverted reading of doubtful lines; the rectangle
    // is in whole-image coordinates, so the boxes read afterwards are too.
    api.SetVariable("tessedit_do_invert", dark_on_light ? "0" : "1");
    api.SetRectangle(b.left, b.top, b.right - b.left, b.bottom - b.top);
    return api.Recognize(nullptr) == 0;
}

}  // namespace

// Drops the doubtful flag: lines read by the `full` recogniser are not retried.
void collect_rows(tesseract::TessBaseAPI& api, int width, int height, std::vector<Row>& rows) {
    for (auto& line : read_lines(api, width, height)) rows.push_back(std::move(line.row));
}

// Appends to rows and only ever sets failed to true; on a failure it returns at once and keeps the
// rows already added.
void recognize_piece(tesseract::TessBaseAPI& full, tesseract::TessBaseAPI& latin, const std::vector<Piece>& pieces,
                     size_t index, int width, int height, std::vector<Row>& rows, bool& failed) {
    const Piece& piece = pieces[index];
    if (piece.dense) {
        if (!recognize_box(full, piece.box, piece.dark_on_light)) {
            failed = true;
            return;
        }
        collect_rows(full, width, height, rows);
        return;
    }
    if (!recognize_box(latin, piece.box, piece.dark_on_light)) {
        failed = true;
        return;
    }
    auto lines = read_lines(latin, width, height);
    for (size_t i = 0; i < lines.size();) {
        if (!lines[i].doubtful) {
            rows.push_back(std::move(lines[i].row));
            ++i;
            continue;
        }
        // [i, end) is one run of consecutive doubtful lines, read again in a single recognition.
        size_t end = i + 1;
        while (end < lines.size() && lines[end].doubtful) ++end;
        const Box4 box = retry_box(lines, i, end, piece.box);
        // If the rectangle comes out empty, the run's lines are dropped: neither the `latin` nor
        // the `full` reading is kept.
        if (box.right > box.left && box.bottom > box.top) {
            if (!recognize_box(full, box, piece.dark_on_light)) {
                failed = true;
                return;
            }
            // The `full` reading replaces the run's `latin` lines, which are not added.
            collect_rows(full, width, height, rows);
        }
        i = end;
    }
}

}  // namespace quilmark::mac_tools::ocr

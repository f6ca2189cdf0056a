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
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <omp.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cjk_spacing.hpp"
#include "commands.hpp"
#include "output.hpp"

namespace quilmark::mac_tools {
namespace {

// The recogniser is asked for Simplified Chinese and English; Spanish is
// added because without it accented Latin text loses its accents ("nifio" for
// "niño", "Acci6n" for "Acción"), while English and Chinese read the same, at
// about 7% more time. English comes first: every piece starts with the first
// language and tries the others only where it reads badly, and Latin text read
// by the Chinese model first cost a third more time and misread more ("4896"
// for "4096"); the single pass reads the same text in either order.
constexpr const char* kLanguages = "eng+chi_sim+spa";
// Most screenshots are plainly Latin text, which the full set reads at about
// twice the cost of its Latin languages alone: an English line that is not
// all dictionary words is tried with Chinese as well. Pieces are therefore
// read with the Latin languages first, and only lines that read badly there
// (some word below kRetryConfidence: Chinese read as Latin gives nonsense
// words of confidence 0-40, Latin text 50 and more) are read again with the
// full set, whose answer is the one kept for them.
constexpr const char* kLatinLanguages = "eng+spa";
constexpr float kRetryConfidence = 50;
constexpr unsigned kMaxWorkers = 8;
constexpr int kMaxSide = 32767;
// How finely big blocks are cut: more pieces balance the workers better, but
// each piece costs a recognition set-up (see stack_blocks).
constexpr double kPiecesPerWorker = 3;

struct Row {
    std::string text;
    double x, y, width, height;
};

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct Box4 {
    int left, top, right, bottom;
};

// A piece of the page recognised on its own.
struct Piece {
    Box4 box;
    double weight;  // the area of its lines, which sets where blocks are cut
    double cost;    // its lines weighted by their script: the order of work
    bool dark_on_light;
    bool dense = false;  // only dense lines: read with all languages at once
};

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

Outcome<void> check_image_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return ToolFailure{"Could not open the image \u201c" + path + "\u201d: " + std::strerror(errno)};
    }
    if (S_ISDIR(st.st_mode)) {
        return ToolFailure{"Could not open the image \u201c" + path + "\u201d: " + std::strerror(EISDIR)};
    }
    return {};
}

// Reads the image; an alpha channel is flattened onto white here, once,
// since Tesseract would otherwise do it inside SetImage by writing into the
// image every recogniser shares.
Outcome<PixPtr> load_image(const std::string& path) {
    auto checked = check_image_path(path);
    if (!checked.ok()) return checked.failure();
    PixPtr pix(pixRead(path.c_str()));
    if (!pix) {
        return ToolFailure{"Could not read the image \u201c" + path +
                           "\u201d: the file is not an image in a supported format"};
    }
    if (pixGetWidth(pix.get()) <= 0 || pixGetHeight(pix.get()) <= 0) {
        return ToolFailure{"Could not read the image \u201c" + path + "\u201d: the image is empty"};
    }
    // Tesseract takes at most 32767 pixels each way; beyond that its layout
    // analysis finds nothing, which would read as an image without text.
    if (pixGetWidth(pix.get()) > kMaxSide || pixGetHeight(pix.get()) > kMaxSide) {
        return ToolFailure{"The image \u201c" + path + "\u201d is too large for text recognition (at most " +
                           std::to_string(kMaxSide) + " pixels each way)"};
    }
    if (pixGetSpp(pix.get()) == 4) {
        PixPtr flat(pixRemoveAlpha(pix.get()));
        if (!flat) return ToolFailure{"Could not read the image \u201c" + path + "\u201d"};
        pixSetSpp(flat.get(), 3);
        pix = std::move(flat);
    }
    return pix;
}

bool init_recogniser(tesseract::TessBaseAPI& api, const char* languages) {
    // Tesseract's diagnostics would otherwise end up on standard error,
    // which carries only the error line of a failed run.
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    return api.Init(nullptr, languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
}

// Loads the recogniser's models on a thread of its own, so that reading the
// image and the layout analysis run meanwhile. The recogniser is left to the
// end of the process (see the top of this file).
class ModelLoader {
public:
    ModelLoader() = default;
    ModelLoader(const ModelLoader&) = delete;
    ModelLoader& operator=(const ModelLoader&) = delete;
    ~ModelLoader() {
        if (thread_.joinable()) thread_.join();
    }
    void start(const char* languages) {
        thread_ = std::thread([this, languages] {
            omp_set_max_active_levels(0);
            loaded_ = init_recogniser(api_, languages);
        });
    }
    // Waits for the models; false when they could not be loaded.
    bool wait() {
        if (thread_.joinable()) thread_.join();
        return loaded_;
    }
    tesseract::TessBaseAPI& api() { return api_; }

private:
    tesseract::TessBaseAPI& api_ = *new tesseract::TessBaseAPI;
    std::thread thread_;
    bool loaded_ = false;
};

// A text line as read by a recogniser.
struct ReadLine {
    Row row;
    Box4 box;
    bool doubtful;  // some word below kRetryConfidence
};

// The lines of the last recognition with their boxes in pixels, in reading
// order; lines without text are left out.
std::vector<ReadLine> read_lines(tesseract::TessBaseAPI& api, int width, int height) {
    std::vector<ReadLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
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

void collect_rows(tesseract::TessBaseAPI& api, int width, int height, std::vector<Row>& rows) {
    for (auto& line : read_lines(api, width, height)) rows.push_back(std::move(line.row));
}

// Worker count: QUILMARK_OCR_THREADS when set (1 = the single pass), else
// one per core up to kMaxWorkers.
unsigned worker_count() {
    if (const char* env = std::getenv("QUILMARK_OCR_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return static_cast<unsigned>(std::min<long>(n, 64));
    }
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, kMaxWorkers);
}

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

struct TextBlock {
    Box4 box;
    std::vector<Box4> lines;
};

struct Layout {
    std::vector<TextBlock> blocks;
    // Lines read as a few long words: Chinese, whose lines have no spaces.
    // Blocks are cut where such lines begin and end, and pieces of them
    // alone are read with all languages at once; among Latin lines they are
    // read twice (see kLatinLanguages). Either way they cost several times a
    // Latin line of their size.
    std::vector<Box4> dense_lines;
};

// How much wider than high a line's average word must be for the line to
// count as dense: Latin text and terminal lines stay below 9 here, Chinese
// lines above 25.
constexpr double kDenseWordAspect = 15;
// What a dense line costs to read against a Latin line of the same size.
constexpr double kDenseLineCost = 8;

// Layout analysis only: text blocks in reading order with their lines.
Layout find_text_blocks(Pix* pix) {
    Layout layout;
    std::vector<TextBlock>& blocks = layout.blocks;
    tesseract::TessBaseAPI api;
    api.InitForAnalysePage();
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix);
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return layout;
    bool in_text_block = false;
    int words = 0;
    auto close_line = [&] {
        if (words == 0) return;
        const Box4& l = blocks.back().lines.back();
        const int height = l.bottom - l.top;
        if (height > 0 && l.right - l.left > kDenseWordAspect * words * height) layout.dense_lines.push_back(l);
        words = 0;
    };
    do {
        if (!it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            if (words > 0) ++words;
            continue;
        }
        close_line();
        if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
            in_text_block = PTIsTextType(it->BlockType());
            if (in_text_block) {
                Box4 b{};
                if (!it->BoundingBox(tesseract::RIL_BLOCK, &b.left, &b.top, &b.right, &b.bottom)) {
                    in_text_block = false;
                } else {
                    blocks.push_back({b, {}});
                }
            }
        }
        if (!in_text_block) continue;
        Box4 l{};
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l.left, &l.top, &l.right, &l.bottom)) {
            blocks.back().lines.push_back(l);
            words = 1;
        }
    } while (it->Next(tesseract::RIL_WORD));
    close_line();
    return layout;
}

// The layout analysis sometimes cuts one line of text into several
// one-line blocks (CJK strokes read as rules, wide word gaps). Recognised on
// their own, such scraps lose the context of their line, so one-line blocks
// that sit side by side on the same line, close together, become one block.
std::vector<TextBlock> join_line_scraps(const std::vector<TextBlock>& blocks) {
    const size_t n = blocks.size();
    std::vector<size_t> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = i;
    auto find = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    auto single_line = [&](size_t i) { return blocks[i].lines.size() == 1; };
    for (size_t i = 0; i < n; ++i) {
        if (!single_line(i)) continue;
        for (size_t j = i + 1; j < n; ++j) {
            if (!single_line(j)) continue;
            const Box4& a = blocks[i].lines[0];
            const Box4& b = blocks[j].lines[0];
            int ha = a.bottom - a.top, hb = b.bottom - b.top;
            int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
            int gap = std::max(a.left, b.left) - std::min(a.right, b.right);
            int h = std::min(ha, hb);
            if (h > 0 && 2 * overlap >= h && 2 * gap <= 3 * h) parent[find(j)] = find(i);
        }
    }
    std::vector<TextBlock> out;
    std::vector<size_t> slot(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i) {
        size_t root = find(i);
        if (slot[root] == SIZE_MAX) {
            slot[root] = out.size();
            out.push_back(blocks[i]);
            continue;
        }
        TextBlock& merged = out[slot[root]];
        auto grow = [](Box4& into, const Box4& with) {
            into.left = std::min(into.left, with.left);
            into.top = std::min(into.top, with.top);
            into.right = std::max(into.right, with.right);
            into.bottom = std::max(into.bottom, with.bottom);
        };
        grow(merged.box, blocks[i].box);
        grow(merged.lines[0], blocks[i].lines[0]);
    }
    return out;
}

bool intersects(const Box4& a, const Box4& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Lines sorted top to bottom, with lines that share rows merged into one
// band, so that a cut between two bands never crosses text.
std::vector<Box4> line_bands(std::vector<Box4> lines) {
    std::sort(lines.begin(), lines.end(), [](const Box4& a, const Box4& b) { return a.top < b.top; });
    std::vector<Box4> bands;
    for (const auto& l : lines) {
        if (!bands.empty() && l.top < bands.back().bottom) {
            Box4& band = bands.back();
            band.left = std::min(band.left, l.left);
            band.right = std::max(band.right, l.right);
            band.bottom = std::max(band.bottom, l.bottom);
        } else {
            bands.push_back(l);
        }
    }
    return bands;
}

// A piece is recognised as a whole rectangle, so a block whose rectangle
// overlaps another's would read the other's text as well and the text would
// come twice. Overlapping blocks are therefore recognised as one.
std::vector<TextBlock> merge_overlapping(std::vector<TextBlock> blocks) {
    bool merged_any = true;
    while (merged_any) {
        merged_any = false;
        for (size_t i = 0; i < blocks.size() && !merged_any; ++i) {
            for (size_t j = i + 1; j < blocks.size(); ++j) {
                if (!intersects(blocks[i].box, blocks[j].box)) continue;
                TextBlock& a = blocks[i];
                const TextBlock& b = blocks[j];
                a.box = {std::min(a.box.left, b.box.left), std::min(a.box.top, b.box.top),
                         std::max(a.box.right, b.box.right), std::max(a.box.bottom, b.box.bottom)};
                a.lines.insert(a.lines.end(), b.lines.begin(), b.lines.end());
                a.lines = line_bands(std::move(a.lines));
                blocks.erase(blocks.begin() + std::ptrdiff_t(j));
                merged_any = true;
                break;
            }
        }
    }
    return blocks;
}

// Every recognition starts over with the first language and sets itself up
// for the piece, so small pieces cost more than their text. Consecutive
// blocks stacked in one column (each below the previous, with no other block
// inside their common rectangle) are recognised together.
std::vector<TextBlock> stack_blocks(const std::vector<TextBlock>& blocks) {
    std::vector<TextBlock> runs;
    size_t run_start = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!runs.empty() && i > 0) {
            TextBlock& run = runs.back();
            const Box4& b = blocks[i].box;
            Box4 merged{std::min(run.box.left, b.left), std::min(run.box.top, b.top), std::max(run.box.right, b.right),
                        std::max(run.box.bottom, b.bottom)};
            bool below = b.top >= run.box.bottom - 2;
            bool clear = true;
            for (size_t j = 0; j < blocks.size() && clear; ++j) {
                if ((j >= run_start && j <= i)) continue;
                clear = !intersects(merged, blocks[j].box);
            }
            if (below && clear) {
                run.box = merged;
                run.lines.insert(run.lines.end(), blocks[i].lines.begin(), blocks[i].lines.end());
                continue;
            }
        }
        run_start = i;
        runs.push_back(blocks[i]);
    }
    return runs;
}

// Whether the piece is mostly light, that is dark text on a light ground:
// there every line already reads the right way round, and trying each
// doubtful line again inverted only costs time.
bool light_ground(Pix* gray, const Box4& box) {
    if (!gray) return false;
    BOX* rect = boxCreate(box.left, box.top, box.right - box.left, box.bottom - box.top);
    if (!rect) return false;
    l_float32 mean = 0;
    bool ok = pixAverageInRect(gray, nullptr, rect, 0, 255, 2, &mean) == 0;
    boxDestroy(&rect);
    return ok && mean >= 160;
}

bool is_dense(const Box4& line, const std::vector<Box4>& dense_lines) {
    return std::any_of(dense_lines.begin(), dense_lines.end(), [&](const Box4& d) { return intersects(line, d); });
}

// The work in a line (or band of lines): its area, weighted by its script.
double line_cost(const Box4& line, const std::vector<Box4>& dense_lines) {
    double area = double(line.right - line.left) * (line.bottom - line.top);
    return is_dense(line, dense_lines) ? area * kDenseLineCost : area;
}

// Cuts the blocks into pieces of similar size: big blocks are split between
// lines (at the middle of the gap between two lines) so that all workers get
// a share of a page that is one large block, and where dense lines begin or
// end. Where the cuts fall changes how a few lines read, so they follow the
// area of the lines alone; their cost only orders the work.
std::vector<Piece> make_pieces(const std::vector<TextBlock>& blocks, const std::vector<Box4>& dense_lines,
                               unsigned workers, Pix* gray, int width,
                               int height) {
    double total = 0;
    for (const auto& b : blocks) {
        for (const auto& l : b.lines) total += double(l.right - l.left) * (l.bottom - l.top);
    }
    const double target = total / (workers * kPiecesPerWorker);
    std::vector<Piece> pieces;
    for (const auto& block : blocks) {
        if (block.lines.empty()) continue;
        const auto lines = line_bands(block.lines);
        size_t first = 0;
        double weight = 0, cost = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            weight += double(lines[i].right - lines[i].left) * (lines[i].bottom - lines[i].top);
            cost += line_cost(lines[i], dense_lines);
            bool last = i + 1 == lines.size();
            const bool dense = is_dense(lines[i], dense_lines);
            if (!last && weight < target && dense == is_dense(lines[i + 1], dense_lines)) continue;
            Box4 box{block.box.left, block.box.top, block.box.right, block.box.bottom};
            if (first > 0) box.top = (lines[first - 1].bottom + lines[first].top + 1) / 2;
            if (!last) box.bottom = (lines[i].bottom + lines[i + 1].top) / 2;
            // A little margin around the block, as a page has around its text.
            const int pad = 4;
            if (first == 0) box.top -= pad;
            if (last) box.bottom += pad;
            box.left -= pad;
            box.right += pad;
            box.left = std::clamp(box.left, 0, width);
            box.right = std::clamp(box.right, box.left, width);
            box.top = std::clamp(box.top, 0, height);
            box.bottom = std::clamp(box.bottom, box.top, height);
            if (box.right > box.left && box.bottom > box.top) {
                pieces.push_back({box, weight, cost, light_ground(gray, box), dense});
            }
            first = i + 1;
            weight = cost = 0;
        }
    }
    return pieces;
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
    Box4 out{std::max(piece.left, box.left - pad), std::max(piece.top, box.top - pad),
             std::min(piece.right, box.right + pad), std::min(piece.bottom, box.bottom + pad)};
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
    api.SetVariable("tessedit_do_invert", dark_on_light ? "0" : "1");
    api.SetRectangle(b.left, b.top, b.right - b.left, b.bottom - b.top);
    return api.Recognize(nullptr) == 0;
}

// Reads a piece with the Latin recogniser, then its doubtful lines, a run of
// consecutive ones at a time, with the full one.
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
        size_t end = i + 1;
        while (end < lines.size() && lines[end].doubtful) ++end;
        const Box4 box = retry_box(lines, i, end, piece.box);
        if (box.right > box.left && box.bottom > box.top) {
            if (!recognize_box(full, box, piece.dark_on_light)) {
                failed = true;
                return;
            }
            collect_rows(full, width, height, rows);
        }
        i = end;
    }
}

// Rows cross from a worker to the parent as: piece index, row count, then per
// row the text length, the text and the four numbers.
void put_bytes(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}

std::string encode_piece(uint64_t index, const std::vector<Row>& rows) {
    std::string out;
    uint64_t count = rows.size();
    put_bytes(out, &index, sizeof index);
    put_bytes(out, &count, sizeof count);
    for (const auto& r : rows) {
        uint64_t len = r.text.size();
        put_bytes(out, &len, sizeof len);
        out += r.text;
        double box[4] = {r.x, r.y, r.width, r.height};
        put_bytes(out, box, sizeof box);
    }
    return out;
}

bool decode_pieces(const std::string& in, std::vector<std::vector<Row>>& results,
                   std::vector<bool>& done) {
    size_t pos = 0;
    auto take = [&](void* dst, size_t n) {
        if (in.size() - pos < n) return false;
        std::memcpy(dst, in.data() + pos, n);
        pos += n;
        return true;
    };
    while (pos < in.size()) {
        uint64_t index = 0, count = 0;
        if (!take(&index, sizeof index) || !take(&count, sizeof count) || index >= results.size()) return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t len = 0;
            if (!take(&len, sizeof len) || in.size() - pos < len) return false;
            Row row;
            row.text.assign(in, pos, len);
            pos += len;
            double box[4];
            if (!take(box, sizeof box)) return false;
            row.x = box[0];
            row.y = box[1];
            row.width = box[2];
            row.height = box[3];
            results[index].push_back(std::move(row));
        }
        done[index] = true;
    }
    return true;
}

bool write_all_fd(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// Forks `workers` processes that take pieces from a shared counter and send
// their rows back through one pipe each.
Outcome<std::vector<std::vector<Row>>> recognize_in_workers(tesseract::TessBaseAPI& full,
                                                            tesseract::TessBaseAPI& latin,
                                                            const std::vector<Piece>& pieces,
                                                            unsigned workers, int width, int height) {
    static_assert(std::atomic<size_t>::is_always_lock_free);
    void* shared = ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return ToolFailure{std::string("Text recognition failed: ") + std::strerror(errno)};
    auto* next = new (shared) std::atomic<size_t>(0);
    // The costliest pieces go first, so that the cheap ones fill the gaps at
    // the end; rows are still put together in piece (reading) order.
    std::vector<size_t> order(pieces.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pieces[a].cost > pieces[b].cost; });

    const pid_t parent = ::getpid();
    std::vector<pid_t> children;
    std::vector<int> pipes;
    bool spawn_failed = false;
    std::fflush(nullptr);
    for (unsigned w = 0; w < workers; ++w) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            spawn_failed = true;
            break;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            spawn_failed = true;
            break;
        }
        if (pid == 0) {
            // Worker: never outlive the program that runs us.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            ::close(fds[0]);
            for (int fd : pipes) ::close(fd);
            bool failed = false;
            for (size_t n = next->fetch_add(1); n < pieces.size() && !failed; n = next->fetch_add(1)) {
                const size_t k = order[n];
                std::vector<Row> rows;
                recognize_piece(full, latin, pieces, k, width, height, rows, failed);
                if (!failed && !write_all_fd(fds[1], encode_piece(k, rows))) failed = true;
            }
            ::_exit(failed ? 1 : 0);
        }
        ::close(fds[1]);
        children.push_back(pid);
        pipes.push_back(fds[0]);
    }

    std::vector<std::vector<Row>> results(pieces.size());
    std::vector<bool> done(pieces.size(), false);
    std::vector<std::string> received(pipes.size());
    std::vector<pollfd> polls;
    for (int fd : pipes) polls.push_back({fd, POLLIN, 0});
    size_t open = polls.size();
    char buf[65536];
    while (open > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                received[i].append(buf, static_cast<size_t>(n));
                continue;
            }
            ::close(polls[i].fd);
            polls[i].fd = -1;
            --open;
        }
    }
    for (auto& p : polls) {
        if (p.fd >= 0) ::close(p.fd);
    }
    bool worker_failed = spawn_failed;
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) worker_failed = true;
    }
    ::munmap(shared, sizeof(std::atomic<size_t>));
    for (const auto& r : received) {
        if (!decode_pieces(r, results, done)) worker_failed = true;
    }
    if (worker_failed || std::find(done.begin(), done.end(), false) != done.end()) {
        return ToolFailure{"Text recognition failed"};
    }
    return results;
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

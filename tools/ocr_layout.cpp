#include "ocr_layout.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/pageiterator.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quilmark::mac_tools::ocr {

namespace {

// How finely big blocks are cut: more pieces balance the workers better, but
// each piece costs a recognition set-up (see stack_blocks).
constexpr double kPiecesPerWorker = 3;
// How much wider than high a line's average word must be for the line to
// count as dense: Latin text and terminal lines stay below 9 here, Chinese
// lines above 25.
constexpr double kDenseWordAspect = 15;
// What a dense line costs to read against a Latin line of the same size.
constexpr double kDenseLineCost = 8;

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

}  // namespace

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

}  // namespace quilmark::mac_tools::ocr

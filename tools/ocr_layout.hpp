#pragma once
// The page cut into pieces with the layout analysis alone, which is cheap:
// text blocks in reading order, joined where reading them apart would cost
// or misread, and cut into pieces of similar work for the workers.
#include <vector>

#include "ocr_types.hpp"

namespace quilmark::mac_tools::ocr {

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

// Layout analysis only: text blocks in reading order with their lines.
Layout find_text_blocks(Pix* pix);

// One-line blocks side by side on one line, close together, as one block.
std::vector<TextBlock> join_line_scraps(const std::vector<TextBlock>& blocks);

// Overlapping blocks as one.
std::vector<TextBlock> merge_overlapping(std::vector<TextBlock> blocks);

// Consecutive blocks stacked in one column as one.
std::vector<TextBlock> stack_blocks(const std::vector<TextBlock>& blocks);

// The blocks cut into pieces of similar size for `workers` workers; `gray`
// (which may be null) tells light grounds from dark ones.
std::vector<Piece> make_pieces(const std::vector<TextBlock>& blocks, const std::vector<Box4>& dense_lines,
                               unsigned workers, Pix* gray, int width, int height);

}  // namespace quilmark::mac_tools::ocr

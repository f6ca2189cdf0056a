#pragma once
// What the parts of text recognition pass between them: rows of text, boxes
// in pixels, the image, and the pieces of a page read on their own.
#include <leptonica/allheaders.h>

#include <memory>
#include <string>

namespace quilmark::mac_tools::ocr {

// A text line with its box as fractions of the image (top-left origin).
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

inline bool intersects(const Box4& a, const Box4& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace quilmark::mac_tools::ocr

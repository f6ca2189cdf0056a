#pragma once
// The recognisers: their languages, their models loaded beside the other
// work, and a piece of the page read with them.
#include <tesseract/baseapi.h>

#include <thread>
#include <vector>

#include "ocr_types.hpp"

namespace quilmark::mac_tools::ocr {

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

bool init_recogniser(tesseract::TessBaseAPI& api, const char* languages);

// Loads the recogniser's models on a thread of its own, so that reading the
// image and the layout analysis run meanwhile. The recogniser is left to the
// end of the process (see recognize.cpp).
class ModelLoader {
public:
    ModelLoader() = default;
    ModelLoader(const ModelLoader&) = delete;
    ModelLoader& operator=(const ModelLoader&) = delete;
    ~ModelLoader() {
        if (thread_.joinable()) thread_.join();
    }
    void start(const char* languages);
    // Waits for the models; false when they could not be loaded.
    bool wait();
    tesseract::TessBaseAPI& api() { return api_; }

private:
    tesseract::TessBaseAPI& api_ = *new tesseract::TessBaseAPI;
    std::thread thread_;
    bool loaded_ = false;
};

// Appends the lines of the last recognition, in reading order.
void collect_rows(tesseract::TessBaseAPI& api, int width, int height, std::vector<Row>& rows);

// Reads a piece with the Latin recogniser, then its doubtful lines, a run of
// consecutive ones at a time, with the full one; its rows are appended to
// `rows`, and `failed` is set when a recognition fails.
void recognize_piece(tesseract::TessBaseAPI& full, tesseract::TessBaseAPI& latin, const std::vector<Piece>& pieces,
                     size_t index, int width, int height, std::vector<Row>& rows, bool& failed);

}  // namespace quilmark::mac_tools::ocr

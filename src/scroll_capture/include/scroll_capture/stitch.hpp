#pragma once
// The frame stitcher of a scrolling capture: finds how far the content moved
// between the last accepted frame and a new one and grows one tall image with
// the rows that came into view, at the bottom or at the top. A fixed header
// at the top of the region is left out of the comparison and kept once, at
// the top of the image; a fixed bar at the bottom (a message box, a cookie
// banner) likewise, kept once at the bottom. Pure computation.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/types.hpp"

namespace quilmark::scroll_capture::stitch {

// The long image may hold at most this many bytes and this many rows.
inline constexpr uint64_t kMaxImageBytes = 268'435'456;
inline constexpr uint32_t kMaxImageRows = 40'000;

struct StitchState {
    PixelBytes image;     // RGBA rows of the long image, width × 4 bytes each
    PixelBytes previous;  // the last accepted frame
    uint32_t width = 0;             // frame width, fixed for the capture
    uint32_t frame_height = 0;      // frame height, fixed for the capture
    uint32_t height = 0;            // rows in `image`
    uint32_t position = 0;          // row of `image` where the top row of `previous` lies
    uint32_t limit = 0;             // most rows `image` may hold
    uint32_t tail = 0;              // fixed rows (a bottom bar) at the bottom of `image`
    // The last frame refused since one was accepted (empty when none): what
    // stayed put between it and the next frame is fixed, such as a bar that
    // showed up or turned sticky while scrolling, and is left out of the
    // comparison with `previous`.
    PixelBytes refused;
};

enum class StitchOutcome { Extended, Unchanged, NoMatch, LimitReached };

// min(kMaxImageBytes / (4 × width), kMaxImageRows); width must be above 0.
uint32_t row_limit(uint32_t width);

// A state holding the first frame (width > 0 and at least 40 rows, at most
// kMaxImageBytes, as the sampler makes sure).
StitchState start_state(RgbaImage first);

// Adds one frame. On Extended, and on an Unchanged frame placed inside the
// part already captured, the frame becomes `previous`; otherwise it is dropped.
StitchOutcome stitch_frame(StitchState& state, RgbaImage frame);

// ---- the parts of the computation -------------------------------------------

// A range of columns, both ends included.
struct Band {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t width() const { return end - start + 1; }
    bool operator==(const Band&) const = default;
};

// Columns where two sampled rows differ in R, G or B, ascending.
std::vector<uint32_t> changed_columns(const uint8_t* previous, const uint8_t* frame, uint32_t width,
                                      uint32_t frame_height);

// The changed columns grouped into at most 8 bands, widest first.
std::vector<Band> find_bands(const std::vector<uint32_t>& changed, uint32_t width);

// Per row, the FNV-1a hash of R, G, B over the band's sampled columns.
std::vector<uint64_t> band_signature(const uint8_t* image, uint32_t width, uint32_t height, const Band& band);

// Per row: in some band, one channel spans more than 23 over the sampled columns.
std::vector<uint8_t> detail_flags(const uint8_t* image, uint32_t width, uint32_t height,
                                  const std::vector<Band>& bands);

// Signatures (row-major, one per band) and detail flags of one picture.
struct RowSignatures {
    std::vector<uint64_t> signatures;  // row × band count + band
    std::vector<uint8_t> detailed;
};
RowSignatures row_signatures(const uint8_t* image, uint32_t width, uint32_t height, const std::vector<Band>& bands);

enum class Direction { Down, Up };

// Share of the counted row pairs that match at displacement k; −1 when fewer
// than two pairs count. Pairs with a row among the first `header` rows (a
// fixed header) or the last `footer` rows (a fixed bottom bar) are not counted.
double score_offset(const RowSignatures& previous, const RowSignatures& frame, const std::vector<Band>& bands,
                    uint32_t frame_height, uint32_t k, Direction direction, uint32_t header = 0,
                    uint32_t footer = 0);

// The fixed rows at the top: how many leading rows have equal signatures in
// every band in both pictures (a header that stays while the content under it
// scrolls). 0 when more than half the frame would count, so that a frame
// that hardly changed is judged on all its rows.
uint32_t header_rows(const RowSignatures& previous, const RowSignatures& frame, size_t band_count,
                     uint32_t frame_height);

// The fixed rows at the bottom, as header_rows counts them from the last row
// up; 0 when more than half the frame would count.
uint32_t footer_rows(const RowSignatures& previous, const RowSignatures& frame, size_t band_count,
                     uint32_t frame_height);

// The largest displacement tried: the content between the header and the
// bottom bar must keep an overlap of max(content ÷ 5, 40) rows.
int64_t max_displacement(uint32_t frame_height, uint32_t header = 0, uint32_t footer = 0);

// Per row and sampled column: brightness and whether an edge starts there.
struct RowProfile {
    std::vector<uint8_t> brightness;  // row × column count + column
    std::vector<uint8_t> edge;
};
RowProfile row_profile(const uint8_t* image, uint32_t width, uint32_t height, const std::vector<uint32_t>& columns);

// Brightness comparison along the widest band, between the first `header`
// and the last `footer` rows; the displacement or none.
std::optional<int64_t> fallback_match(const uint8_t* previous, const uint8_t* frame, uint32_t width,
                                      uint32_t frame_height, const std::vector<Band>& bands, uint32_t header = 0,
                                      uint32_t footer = 0);

}  // namespace quilmark::scroll_capture::stitch

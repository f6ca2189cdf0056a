#include "scroll_capture/stitch.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace quilmark::scroll_capture::stitch {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

inline const uint8_t* pixel(const uint8_t* image, uint32_t width, uint32_t x, uint32_t y) {
    return image + (size_t(y) * width + x) * 4;
}

}  // namespace

int64_t max_displacement(uint32_t frame_height, uint32_t header, uint32_t footer) {
    const int64_t content = std::max<int64_t>(int64_t(frame_height) - int64_t(header) - int64_t(footer), 0);
    return content - std::max<int64_t>(content / 5, 40);
}

uint32_t header_rows(const RowSignatures& previous, const RowSignatures& frame, size_t band_count,
                     uint32_t frame_height) {
    uint32_t t = 0;
    while (t < frame_height &&
           std::equal(previous.signatures.begin() + ptrdiff_t(size_t(t) * band_count),
                      previous.signatures.begin() + ptrdiff_t(size_t(t + 1) * band_count),
                      frame.signatures.begin() + ptrdiff_t(size_t(t) * band_count)))
        ++t;
    return t <= frame_height / 2 ? t : 0;
}

uint32_t footer_rows(const RowSignatures& previous, const RowSignatures& frame, size_t band_count,
                     uint32_t frame_height) {
    uint32_t t = 0;
    while (t < frame_height) {
        const size_t row = size_t(frame_height - 1 - t) * band_count;
        if (!std::equal(previous.signatures.begin() + ptrdiff_t(row),
                        previous.signatures.begin() + ptrdiff_t(row + band_count),
                        frame.signatures.begin() + ptrdiff_t(row)))
            break;
        ++t;
    }
    return t <= frame_height / 2 ? t : 0;
}

uint32_t row_limit(uint32_t width) {
    return uint32_t(std::min<uint64_t>(kMaxImageBytes / (4 * uint64_t(width)), kMaxImageRows));
}

StitchState start_state(RgbaImage first) {
    StitchState s;
    s.width = first.width;
    s.frame_height = first.height;
    s.height = first.height;
    s.position = 0;
    s.limit = row_limit(first.width);
    // One memcpy: a copy through the allocator goes byte by byte.
    s.previous.resize(first.pixels.size());
    std::memcpy(s.previous.data(), first.pixels.data(), first.pixels.size());
    s.image = std::move(first.pixels);
    return s;
}

std::vector<uint32_t> changed_columns(const uint8_t* previous, const uint8_t* frame, uint32_t width,
                                      uint32_t frame_height) {
    const uint32_t cs = std::max<uint32_t>(width >> 9, 1);
    const uint32_t rs = std::max<uint32_t>(frame_height >> 7, 1);
    // Per sampled column, how many sampled rows differ; two make the column
    // changed. Ranges of columns are counted on several cores, row by row
    // (in memory order) within each.
    const uint32_t columns = (width + cs - 1) / cs;
    std::vector<uint8_t> differing(columns, 0);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, columns, 64), [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t y = 0; y < frame_height; y += rs) {
            const uint8_t* a = previous + size_t(y) * width * 4;
            const uint8_t* b = frame + size_t(y) * width * 4;
            for (uint32_t i = range.begin(); i != range.end(); ++i) {
                const size_t o = size_t(i) * cs * 4;
                if (differing[i] < 2 && (a[o] != b[o] || a[o + 1] != b[o + 1] || a[o + 2] != b[o + 2]))
                    ++differing[i];
            }
        }
    });
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < columns; ++i)
        if (differing[i] >= 2) out.push_back(i * cs);
    return out;
}

std::vector<Band> find_bands(const std::vector<uint32_t>& changed, uint32_t width) {
    const uint32_t cs = std::max<uint32_t>(width >> 9, 1);
    std::vector<Band> bands;
    auto close_run = [&](uint32_t first, uint32_t last) {
        if (last >= cs && last - cs >= first + cs + 12) bands.push_back({first + cs, last - cs});
    };
    if (!changed.empty()) {
        uint32_t first = changed[0], last = changed[0];
        for (size_t i = 1; i < changed.size(); ++i) {
            if (changed[i] - last <= cs + 8) {
                last = changed[i];
            } else {
                close_run(first, last);
                first = last = changed[i];
            }
        }
        close_run(first, last);
    }
    if (bands.size() >= 2) {
        std::stable_sort(bands.begin(), bands.end(),
                         [](const Band& a, const Band& b) { return a.end - a.start > b.end - b.start; });
        if (bands.size() > 8) bands.resize(8);
    }
    if (bands.empty() && changed.size() >= 4 && changed.back() >= changed.front() + 12)
        bands.push_back({changed.front(), changed.back()});
    return bands;
}

namespace {
inline uint32_t band_step(const Band& b) { return std::max<uint32_t>(b.width() >> 7, 1); }
}  // namespace

std::vector<uint64_t> band_signature(const uint8_t* image, uint32_t width, uint32_t height, const Band& band) {
    std::vector<uint64_t> out(height);
    const uint32_t bs = band_step(band);
    for (uint32_t y = 0; y < height; ++y) {
        uint64_t h = kFnvOffset;
        for (uint32_t x = band.start; x <= band.end; x += bs) {
            const uint8_t* p = pixel(image, width, x, y);
            for (int c = 0; c < 3; ++c) {
                h ^= p[c];
                h *= kFnvPrime;
            }
        }
        out[y] = h;
    }
    return out;
}

std::vector<uint8_t> detail_flags(const uint8_t* image, uint32_t width, uint32_t height,
                                  const std::vector<Band>& bands) {
    std::vector<uint8_t> out(height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (const Band& band : bands) {
            const uint32_t bs = band_step(band);
            uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (uint32_t x = band.start; x <= band.end; x += bs) {
                const uint8_t* p = pixel(image, width, x, y);
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], p[c]);
                    hi[c] = std::max(hi[c], p[c]);
                }
            }
            if (hi[0] - lo[0] > 23 || hi[1] - lo[1] > 23 || hi[2] - lo[2] > 23) {
                out[y] = 1;
                break;
            }
        }
    }
    return out;
}

RowSignatures row_signatures(const uint8_t* image, uint32_t width, uint32_t height, const std::vector<Band>& bands) {
    // Each row's signatures and detail flag in one pass over its samples
    // (the same values band_signature and detail_flags give), rows on several cores.
    RowSignatures rs;
    const size_t nb = bands.size();
    rs.signatures.resize(size_t(height) * nb);
    rs.detailed.assign(height, 0);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height, 16), [&](const tbb::blocked_range<uint32_t>& rows) {
        for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
            bool detailed = false;
            for (size_t b = 0; b < nb; ++b) {
                const Band& band = bands[b];
                const uint32_t bs = band_step(band);
                uint64_t h = kFnvOffset;
                uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
                for (uint32_t x = band.start; x <= band.end; x += bs) {
                    const uint8_t* p = pixel(image, width, x, y);
                    for (int c = 0; c < 3; ++c) {
                        h ^= p[c];
                        h *= kFnvPrime;
                        lo[c] = std::min(lo[c], p[c]);
                        hi[c] = std::max(hi[c], p[c]);
                    }
                }
                rs.signatures[size_t(y) * nb + b] = h;
                if (hi[0] - lo[0] > 23 || hi[1] - lo[1] > 23 || hi[2] - lo[2] > 23) detailed = true;
            }
            rs.detailed[y] = detailed ? 1 : 0;
        }
    });
    return rs;
}

namespace {

// score_offset; with `candidates_only` it gives up (−1) as soon as more than a
// tenth of the rows mismatch, when the score can no longer reach the 0.9 of a
// candidate (mismatches ≤ counted ÷ 10 ≤ rows ÷ 10 for any candidate).
double score_pairs(const RowSignatures& previous, const RowSignatures& frame, const std::vector<Band>& bands,
                   uint32_t frame_height, uint32_t k, Direction direction, uint32_t header, uint32_t footer,
                   bool candidates_only) {
    if (uint64_t(k) + footer >= frame_height) return -1.0;
    const size_t nb = bands.size();
    uint64_t total = 0;
    for (const Band& b : bands) total += b.width();
    uint64_t counted = 0, matching = 0;
    const uint32_t rows = frame_height - k - footer;
    const uint64_t pairs = rows > header ? rows - header : 0;
    // Below the header and above the bottom bar: the upper row of each pair is
    // then below the one, the lower row above the other.
    for (uint32_t r = header; r < rows; ++r) {
        const uint32_t pr = direction == Direction::Down ? r + k : r;
        const uint32_t fr = direction == Direction::Down ? r : r + k;
        if (!previous.detailed[pr] && !frame.detailed[fr]) continue;
        ++counted;
        const uint64_t* ps = previous.signatures.data() + size_t(pr) * nb;
        const uint64_t* fs = frame.signatures.data() + size_t(fr) * nb;
        uint64_t agree = 0;
        for (size_t b = 0; b < nb; ++b)
            if (ps[b] == fs[b]) agree += bands[b].width();
        if (agree * 10 >= total * 6) ++matching;
        else if (candidates_only && (counted - matching) * 10 > pairs) return -1.0;
    }
    if (counted < 2) return -1.0;
    return double(matching) / double(counted);
}

}  // namespace

double score_offset(const RowSignatures& previous, const RowSignatures& frame, const std::vector<Band>& bands,
                    uint32_t frame_height, uint32_t k, Direction direction, uint32_t header, uint32_t footer) {
    return score_pairs(previous, frame, bands, frame_height, k, direction, header, footer, false);
}

RowProfile row_profile(const uint8_t* image, uint32_t width, uint32_t height, const std::vector<uint32_t>& columns) {
    RowProfile out;
    const size_t nc = columns.size();
    out.brightness.resize(size_t(height) * nc);
    out.edge.resize(size_t(height) * nc);
    auto lum = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = pixel(image, width, x, y);
        return (int(p[0]) + int(p[1]) + int(p[2])) / 3;
    };
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height, 32), [&](const tbb::blocked_range<uint32_t>& rows) {
        for (uint32_t y = rows.begin(); y != rows.end(); ++y)
            for (size_t i = 0; i < nc; ++i) {
                const uint32_t x = columns[i];
                const int l = lum(x, y);
                const int r = lum(std::min(x + 2, width - 1), y);
                out.brightness[size_t(y) * nc + i] = uint8_t(l);
                out.edge[size_t(y) * nc + i] = std::abs(l - r) > 11;
            }
    });
    return out;
}

std::optional<int64_t> fallback_match(const uint8_t* previous, const uint8_t* frame, uint32_t width,
                                      uint32_t frame_height, const std::vector<Band>& bands, uint32_t header,
                                      uint32_t footer) {
    if (bands.empty()) return std::nullopt;
    const Band& band = bands[0];
    const uint32_t fs = std::max<uint32_t>(band.width() >> 6, 1);
    std::vector<uint32_t> columns;
    for (uint32_t x = band.start; x <= band.end; x += fs) columns.push_back(x);
    const RowProfile a = row_profile(previous, width, frame_height, columns);
    const RowProfile b = row_profile(frame, width, frame_height, columns);
    const size_t nc = columns.size();

    struct Accepted {
        int64_t offset;
        double mean;
    };
    const int64_t e = max_displacement(frame_height, header, footer);
    const int64_t step = std::max<int64_t>(frame_height / 72, 1);
    // Every displacement is judged on its own (on several cores); the accepted
    // ones are then taken in order.
    const size_t span = e >= 0 ? size_t(2 * e + 1) : 0;
    std::vector<double> means(span, -1.0);  // −1: not accepted
    tbb::parallel_for(tbb::blocked_range<size_t>(0, span, 8), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t j = range.begin(); j != range.end(); ++j) {
            const int64_t i = int64_t(j) - e;
            const int64_t overlap = int64_t(frame_height) - std::abs(i) - int64_t(footer);
            uint64_t samples = 0, close = 0, sum = 0, pairs = 0;
            for (int64_t n = header; n < overlap; n += step) {
                const size_t pr = size_t(std::max<int64_t>(i, 0) + n);
                const size_t fr = size_t(std::max<int64_t>(-i, 0) + n);
                bool sampled = false;
                for (size_t c = 0; c < nc; ++c) {
                    if (!a.edge[pr * nc + c] && !b.edge[fr * nc + c]) continue;
                    const int d = std::abs(int(a.brightness[pr * nc + c]) - int(b.brightness[fr * nc + c]));
                    ++samples;
                    sum += uint64_t(d);
                    if (d < 25) ++close;
                    sampled = true;
                }
                if (sampled) ++pairs;
            }
            if (samples < 48 || pairs < 8 || close * 100 < samples * 90) continue;
            const double mean = double(sum) / double(samples);
            if (mean <= 12.0) means[j] = mean;
        }
    });
    std::vector<Accepted> accepted;
    for (size_t j = 0; j < span; ++j)
        if (means[j] >= 0.0) accepted.push_back({int64_t(j) - e, means[j]});
    if (accepted.empty()) return std::nullopt;
    if (accepted.size() == 1) return accepted[0].offset;
    std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted& x, const Accepted& y) {
        if (x.mean != y.mean) return x.mean < y.mean;
        return std::abs(x.offset) < std::abs(y.offset);
    });
    const Accepted& best = accepted[0];
    for (size_t j = 1; j < accepted.size(); ++j)
        if (std::abs(accepted[j].offset - best.offset) >= 2 && accepted[j].mean <= best.mean + 2.0)
            return std::nullopt;
    return best.offset;
}

namespace {

struct Candidate {
    int64_t offset;
    double score;
};

// Makes room for `bytes` in `image` without changing its contents: the
// capacity at least doubles, so that a growing capture moves its rows to new
// memory only a few times. Past half of `most` it goes to `most` at once:
// otherwise an image near the limit would be copied whole once more, and the
// old and new copies together would take twice its memory.
void reserve_for(PixelBytes& image, size_t bytes, size_t most) {
    if (image.capacity() >= bytes) return;
    size_t next = std::min(image.capacity() * 2, most);
    if (next > most / 2) next = most;
    // Moved with one memcpy (the allocator's element-wise moves are slow).
    PixelBytes grown;
    grown.reserve(std::max(bytes, next));
    grown.resize(image.size());
    std::memcpy(grown.data(), image.data(), image.size());
    image.swap(grown);
}

// Puts the frame at displacement `o` from the previous one. The seam lies in
// the middle of the content both hold: below the frame's first `header` rows,
// above its last `footer` rows and above the image's own `tail` of fixed
// rows, so a fixed bar is never copied into the image below its top or above
// its bottom.
StitchOutcome place(StitchState& s, RgbaImage& frame, int64_t o, int64_t header, int64_t footer, int64_t tail) {
    const size_t stride = size_t(s.width) * 4;
    const int64_t fh = s.frame_height;
    const int64_t height = s.height;
    const int64_t p = int64_t(s.position) + o;
    const size_t most = size_t(s.limit) * stride;
    bool grew = false;
    if (p < 0) {
        if (height - p > int64_t(s.limit)) return StitchOutcome::LimitReached;
        // The contents overlap on the image's rows [header, end).
        const int64_t end = std::min(height - tail, fh + p - footer);
        const int64_t mid = header + std::max<int64_t>(end - header, 0) / 2;
        // The frame's rows [0, mid − p) on top of the image's rows [mid, height).
        const size_t top = size_t(mid - p) * stride;
        const size_t kept = size_t(height - mid) * stride;
        reserve_for(s.image, top + kept, most);
        s.image.resize(top + kept);
        std::memmove(s.image.data() + top, s.image.data() + size_t(mid) * stride, kept);
        std::memcpy(s.image.data(), frame.pixels.data(), top);
        s.height = uint32_t(height - p);
        s.position = 0;
        grew = true;
    } else {
        const int64_t bottom = p + fh;
        const int64_t growth = std::max<int64_t>(bottom - height, 0);
        if (height + growth > int64_t(s.limit)) return StitchOutcome::LimitReached;
        if (bottom > height) {
            // The image's rows [0, p + h2) above the frame's rows [h2, fh).
            // The contents overlap on the frame's rows [header, end).
            const int64_t end = std::min(height - p - tail, fh - footer);
            const int64_t h2 = std::min(header + std::max<int64_t>(end - header, 0) / 2, height - p);
            reserve_for(s.image, size_t(bottom) * stride, most);
            const size_t kept = size_t(p + h2) * stride;
            s.image.resize(size_t(bottom) * stride);
            std::memcpy(s.image.data() + kept, frame.pixels.data() + size_t(h2) * stride, size_t(fh - h2) * stride);
            s.height = uint32_t(bottom);
            s.tail = uint32_t(footer);
            grew = true;
        }
        s.position = uint32_t(p);
    }
    s.previous = std::move(frame.pixels);
    PixelBytes().swap(s.refused);
    return grew ? StitchOutcome::Extended : StitchOutcome::Unchanged;
}

}  // namespace

StitchOutcome stitch_frame(StitchState& s, RgbaImage frame) {
    if (s.height >= s.limit) return StitchOutcome::LimitReached;
    const uint32_t w = s.width, fh = s.frame_height;
    if (frame.width != w || frame.height != fh || frame.pixels.size() != size_t(w) * fh * 4)
        return StitchOutcome::NoMatch;
    if (std::memcmp(frame.pixels.data(), s.previous.data(), frame.pixels.size()) == 0) return StitchOutcome::Unchanged;

    const uint8_t* prev = s.previous.data();
    const uint8_t* cur = frame.pixels.data();
    const std::vector<Band> bands = find_bands(changed_columns(prev, cur, w, fh), w);
    if (bands.empty()) return StitchOutcome::Unchanged;

    const RowSignatures ps = row_signatures(prev, w, fh, bands);
    const RowSignatures fs = row_signatures(cur, w, fh, bands);
    if (score_offset(ps, fs, bands, fh, 0, Direction::Down) >= 0.985) return StitchOutcome::Unchanged;
    const uint32_t kept_footer = footer_rows(ps, fs, bands.size(), fh);
    uint32_t header = header_rows(ps, fs, bands.size(), fh);
    uint32_t footer = kept_footer;
    if (s.refused.size() == frame.pixels.size()) {
        // What stayed put since the last refused frame is fixed too, even
        // where `previous` still shows content: a bar that came up or turned
        // sticky after the scrolling began.
        const RowSignatures rs = row_signatures(s.refused.data(), w, fh, bands);
        header = std::max(header, header_rows(rs, fs, bands.size(), fh));
        footer = std::max(footer, footer_rows(rs, fs, bands.size(), fh));
    }
    // The image ends with the fixed rows of the frame last added at its
    // bottom; when that is `previous`, with the bar it shares with this frame.
    const uint32_t tail = s.position + fh == s.height ? std::max(s.tail, kept_footer) : s.tail;

    // Both directions of every displacement are scored on several cores, then
    // taken in order (k ascending, down before up).
    const int64_t m = max_displacement(fh, header, footer);
    const size_t tried = m > 0 ? size_t(m) : 0;
    std::vector<double> down(tried), up(tried);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, tried, 8), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t j = range.begin(); j != range.end(); ++j) {
            const uint32_t k = uint32_t(j + 1);
            down[j] = score_pairs(ps, fs, bands, fh, k, Direction::Down, header, footer, true);
            up[j] = score_pairs(ps, fs, bands, fh, k, Direction::Up, header, footer, true);
        }
    });
    std::vector<Candidate> candidates;
    for (size_t j = 0; j < tried; ++j) {
        const int64_t k = int64_t(j + 1);
        if (down[j] >= 0.9) candidates.push_back({k, down[j]});
        if (up[j] >= 0.9) candidates.push_back({-k, up[j]});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;  // scores are never NaN
        return std::abs(a.offset) < std::abs(b.offset);
    });

    std::optional<int64_t> offset;
    if (!candidates.empty()) {
        const Candidate& best = candidates[0];
        bool ambiguous = false;
        for (size_t i = 1; i < candidates.size() && !ambiguous; ++i)
            ambiguous = candidates[i].score >= best.score - 0.005 && std::abs(candidates[i].offset - best.offset) >= 2;
        if (!ambiguous) offset = best.offset;
    }
    if (!offset) {
        offset = fallback_match(prev, cur, w, fh, bands, header, footer);
        if (!offset) {
            s.refused = std::move(frame.pixels);
            return StitchOutcome::NoMatch;
        }
        if (*offset == 0) return StitchOutcome::Unchanged;
    }
    return place(s, frame, *offset, header, footer, tail);
}

}  // namespace quilmark::scroll_capture::stitch

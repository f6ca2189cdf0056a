// The frame stitcher on synthetic scrolling pages.
#include <gtest/gtest.h>

#include "test_support/bit_mix.hpp"

#include <cstdint>
#include <vector>

#include "scroll_capture/stitch.hpp"

namespace {

using namespace quilmark::scroll_capture::stitch;
using quilmark::RgbaImage;

using test_support::mix;

// A tall page: every row different and full of detail. Columns below
// `sidebar` never scroll (a fixed sidebar); `noise` adds a per-frame jitter.
struct Page {
    uint32_t width = 300;
    uint32_t sidebar = 0;

    void rgb(uint32_t x, uint32_t y, uint8_t* p) const {
        uint32_t h = mix((x / 3) * 7919u + y * 104729u);
        p[0] = uint8_t(h);
        p[1] = uint8_t(h >> 8);
        p[2] = uint8_t(h >> 16);
    }

    RgbaImage frame(uint32_t top, uint32_t rows, uint32_t noise_seed = 0) const {
        RgbaImage img(width, rows);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = img.at(x, y);
                rgb(x, x < sidebar ? y : top + y, p);
                if (noise_seed) {
                    uint32_t n = mix(noise_seed * 31u + x * 131u + y * 7u) % 5;  // 0..4
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, p[c] / 2 + 60 + int(n)));
                }
                p[3] = 255;
            }
        return img;
    }
};

// Rows [top, top + rows) of the page, as the stitched image should hold them.
std::vector<uint8_t> page_rows(const Page& page, uint32_t top, uint32_t rows) {
    const auto px = page.frame(top, rows).pixels;
    return {px.begin(), px.end()};
}

TEST(Stitch, RowLimit) {
    EXPECT_EQ(row_limit(2000), 33554u);
    EXPECT_EQ(row_limit(1000), 40000u);
    EXPECT_EQ(row_limit(1), 40000u);
    auto s = start_state(Page{}.frame(0, 600));
    EXPECT_EQ(s.limit, 40000u);
    EXPECT_EQ(s.height, 600u);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.previous, s.image);
}

TEST(Stitch, IdenticalFrameIsUnchanged) {
    Page page;
    auto s = start_state(page.frame(0, 600));
    auto before = s.image;
    EXPECT_EQ(stitch_frame(s, page.frame(0, 600)), StitchOutcome::Unchanged);
    EXPECT_EQ(s.image, before);
    EXPECT_EQ(s.height, 600u);
}

TEST(Stitch, FrameOfAnotherSizeIsNoMatch) {
    Page page;
    auto s = start_state(page.frame(0, 600));
    Page narrow{299, 0};
    EXPECT_EQ(stitch_frame(s, narrow.frame(0, 600)), StitchOutcome::NoMatch);
    EXPECT_EQ(stitch_frame(s, page.frame(0, 599)), StitchOutcome::NoMatch);
    RgbaImage lying = page.frame(10, 600);
    lying.pixels.pop_back();
    EXPECT_EQ(stitch_frame(s, lying), StitchOutcome::NoMatch);
    EXPECT_EQ(s.height, 600u);
}

TEST(Stitch, BlinkingCaretGivesNoBand) {
    Page page;
    auto s = start_state(page.frame(0, 600));
    RgbaImage caret = page.frame(0, 600);
    for (uint32_t y = 100; y < 120; ++y)
        for (uint32_t x = 50; x < 52; ++x) caret.at(x, y)[0] ^= 0xff;
    EXPECT_EQ(stitch_frame(s, caret), StitchOutcome::Unchanged);
    EXPECT_EQ(s.height, 600u);
}

TEST(Stitch, ScrollDownAppendsTheNewRows) {
    Page page;
    auto s = start_state(page.frame(0, 600));
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600)), StitchOutcome::Extended);
    EXPECT_EQ(s.height, 700u);
    EXPECT_EQ(s.position, 100u);
    EXPECT_EQ(s.image, page_rows(page, 0, 700));
    EXPECT_EQ(s.previous, page.frame(100, 600).pixels);
    // And on, in steps of several sizes.
    for (uint32_t top : {150u, 400u, 401u, 800u}) {
        EXPECT_EQ(stitch_frame(s, page.frame(top, 600)), StitchOutcome::Extended) << top;
        EXPECT_EQ(s.position, top);
    }
    EXPECT_EQ(s.height, 1400u);
    EXPECT_EQ(s.image, page_rows(page, 0, 1400));
}

TEST(Stitch, ScrollUpPrependsAndScrollingBackMovesThePosition) {
    Page page;
    auto s = start_state(page.frame(300, 600));
    EXPECT_EQ(stitch_frame(s, page.frame(200, 600)), StitchOutcome::Extended);
    EXPECT_EQ(s.height, 700u);
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.image, page_rows(page, 200, 700));

    // Back down inside what was captured: accepted, nothing added.
    EXPECT_EQ(stitch_frame(s, page.frame(290, 600)), StitchOutcome::Unchanged);
    EXPECT_EQ(s.position, 90u);
    EXPECT_EQ(s.height, 700u);
    EXPECT_EQ(s.previous, page.frame(290, 600).pixels);
    EXPECT_EQ(s.image, page_rows(page, 200, 700));
}

// Rows [from, to) of an RGBA buffer `width` pixels wide.
template <class Bytes>
std::vector<uint8_t> rows_of(const Bytes& px, uint32_t width, uint32_t from, uint32_t to) {
    return {px.begin() + ptrdiff_t(size_t(from) * width * 4), px.begin() + ptrdiff_t(size_t(to) * width * 4)};
}

TEST(Stitch, GrowingBothWaysJoinsAtTheMiddleOfTheOverlap) {
    // A fixed sidebar differs between frames, so it shows which frame each
    // row of the image came from: the seam lies in the middle of the overlap.
    Page page{200, 40};
    const uint32_t fh = 300;
    auto s = start_state(page.frame(1000, fh));
    uint32_t top = 1000;
    for (uint32_t next : {940u, 860u, 800u, 900u, 1060u, 1100u, 900u}) {
        SCOPED_TRACE(next);
        const RgbaImage frame = page.frame(next, fh);
        const std::vector<uint8_t> before(s.image.begin(), s.image.end());
        const int64_t p = int64_t(s.position) + int64_t(next) - int64_t(top);
        const uint32_t height = s.height;
        std::vector<uint8_t> expected;
        if (p < 0) {  // the frame's top half of the overlap, then the old image
            const uint32_t mid = uint32_t((int64_t(fh) + p) / 2);
            expected = rows_of(frame.pixels, 200, 0, uint32_t(int64_t(mid) - p));
            auto rest = rows_of(before, 200, mid, height);
            expected.insert(expected.end(), rest.begin(), rest.end());
        } else if (p + fh > height) {  // the old image, then the frame's bottom half of the overlap
            const uint32_t h2 = uint32_t((int64_t(height) - p) / 2);
            expected = rows_of(before, 200, 0, uint32_t(p) + h2);
            auto rest = rows_of(frame.pixels, 200, h2, fh);
            expected.insert(expected.end(), rest.begin(), rest.end());
        } else {
            expected = before;
        }
        const StitchOutcome o = stitch_frame(s, frame);
        EXPECT_EQ(o, expected.size() == before.size() ? StitchOutcome::Unchanged : StitchOutcome::Extended);
        EXPECT_EQ(s.height * 200u * 4u, s.image.size());
        EXPECT_TRUE(s.image == expected);
        EXPECT_EQ(s.previous, frame.pixels);
        top = next;
    }
    EXPECT_EQ(s.height, 1100u + fh - 800u);  // page rows 800 to 1400
    EXPECT_EQ(s.position, 100u);
}

TEST(Stitch, FixedSidebarDoesNotHideTheScroll) {
    Page page{400, 120};
    auto s = start_state(page.frame(0, 500));
    EXPECT_EQ(stitch_frame(s, page.frame(60, 500)), StitchOutcome::Extended);
    EXPECT_EQ(s.height, 560u);
    EXPECT_EQ(s.position, 60u);
}

TEST(Stitch, DisplacementBeyondTheOverlapIsNoMatch) {
    Page page;
    auto s = start_state(page.frame(0, 600));
    // At most 600 - max(120, 40) = 480 rows may move between frames.
    EXPECT_EQ(stitch_frame(s, page.frame(481 + 20, 600)), StitchOutcome::NoMatch);
    EXPECT_EQ(s.height, 600u);
    EXPECT_EQ(s.previous, page.frame(0, 600).pixels);
    // 480 still matches.
    EXPECT_EQ(stitch_frame(s, page.frame(480, 600)), StitchOutcome::Extended);
    EXPECT_EQ(s.height, 1080u);
}

TEST(Stitch, RepeatingRowsAreAmbiguous) {
    // Identical stripes every 16 rows: every multiple of 16 scores alike.
    auto stripes = [](uint32_t top) {
        RgbaImage img(256, 400);
        for (uint32_t y = 0; y < 400; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                uint8_t v = ((top + y) % 16 < 4) ? uint8_t(x) : uint8_t(255 - x / 2);
                uint8_t* p = img.at(x, y);
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        return img;
    };
    auto s = start_state(stripes(0));
    EXPECT_EQ(stitch_frame(s, stripes(7)), StitchOutcome::NoMatch);
    EXPECT_EQ(s.height, 400u);
}

TEST(Stitch, NoisyFramesFallBackToBrightness) {
    // Every frame carries its own jitter: no row hash ever repeats, but the
    // brightness along the band still lines up.
    Page page;
    auto s = start_state(page.frame(0, 600, 1));
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600, 2)), StitchOutcome::Extended);
    EXPECT_EQ(s.height, 700u);
    EXPECT_EQ(s.position, 100u);
    // Only jitter, no movement: the fallback finds offset 0.
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600, 3)), StitchOutcome::Unchanged);
    EXPECT_EQ(s.position, 100u);
}

TEST(Stitch, LimitStopsGrowth) {
    Page page;
    // One row more than the limit allows: refused, image intact.
    auto s = start_state(page.frame(0, 600));
    s.limit = 699;
    auto before = s.image;
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600)), StitchOutcome::LimitReached);
    EXPECT_EQ(s.image, before);
    EXPECT_EQ(s.height, 600u);
    EXPECT_EQ(s.position, 0u);
    // Exactly at the limit: accepted; then full.
    s.limit = 700;
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600)), StitchOutcome::Extended);
    EXPECT_EQ(stitch_frame(s, page.frame(100, 600)), StitchOutcome::LimitReached);
    // Prepending is bounded too.
    auto up = start_state(page.frame(300, 600));
    up.limit = 650;
    EXPECT_EQ(stitch_frame(up, page.frame(200, 600)), StitchOutcome::LimitReached);
    EXPECT_EQ(up.height, 600u);
}

TEST(StitchParts, Bands) {
    const uint32_t w = 2048;  // column step 4
    auto run = [](uint32_t from, uint32_t to, uint32_t step) {
        std::vector<uint32_t> v;
        for (uint32_t x = from; x <= to; x += step) v.push_back(x);
        return v;
    };
    auto cat = [](std::vector<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // One run of columns 100..400 (gaps of 12 ≤ 4 + 8 join it), shrunk by the step.
    EXPECT_EQ(find_bands(run(100, 400, 12), w), (std::vector<Band>{{104, 396}}));
    // A gap of 13 splits; bands are sorted widest first, equal widths left to right.
    auto two = find_bands(cat({run(0, 100, 4), run(113, 400, 4)}), w);
    EXPECT_EQ(two, (std::vector<Band>{{117, 393}, {4, 96}}));
    auto equal = find_bands(cat({run(0, 100, 4), run(200, 300, 4)}), w);
    EXPECT_EQ(equal, (std::vector<Band>{{4, 96}, {204, 296}}));
    // Too narrow once shrunk: discarded, then the whole span becomes one band.
    EXPECT_EQ(find_bands(run(0, 16, 4), w), (std::vector<Band>{{0, 16}}));
    EXPECT_EQ(find_bands(run(0, 12, 4), w), (std::vector<Band>{{0, 12}}));  // four columns spanning 12
    EXPECT_TRUE(find_bands(run(0, 8, 4), w).empty());                      // three columns
    EXPECT_TRUE(find_bands({0, 4, 8, 11}, w).empty());                      // spanning 11
}

TEST(StitchParts, AtMostEightBands) {
    std::vector<uint32_t> changed;
    for (uint32_t b = 0; b < 10; ++b)
        for (uint32_t x = b * 100; x <= b * 100 + 20 + b * 4; ++x) changed.push_back(x);
    auto bands = find_bands(changed, 400);
    ASSERT_EQ(bands.size(), 8u);
    EXPECT_EQ(bands[0].start, 901u);  // the widest run was the last one
    EXPECT_EQ(bands[7].start, 201u);
}

TEST(StitchParts, SignatureIsFnv1aOverRgb) {
    RgbaImage img(2, 1);
    const uint8_t px[] = {1, 2, 3, 99, 4, 5, 6, 77};
    std::copy(px, px + 8, img.pixels.begin());
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : {1, 2, 3, 4, 5, 6}) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(band_signature(img.pixels.data(), 2, 1, {0, 1}), std::vector<uint64_t>{h});
}

TEST(StitchParts, ScoreNeedsTwoCountedPairs) {
    // Flat rows carry no detail and are never counted.
    RgbaImage flat(64, 50);
    std::fill(flat.pixels.begin(), flat.pixels.end(), 128);
    std::vector<Band> bands{{0, 63}};
    auto sig = row_signatures(flat.pixels.data(), 64, 50, bands);
    EXPECT_EQ(score_offset(sig, sig, bands, 50, 0, Direction::Down), -1.0);
    Page page{64, 0};
    auto a = page.frame(0, 50), b = page.frame(5, 50);
    auto sa = row_signatures(a.pixels.data(), 64, 50, bands), sb = row_signatures(b.pixels.data(), 64, 50, bands);
    EXPECT_EQ(score_offset(sa, sb, bands, 50, 5, Direction::Down), 1.0);
    EXPECT_EQ(score_offset(sb, sa, bands, 50, 5, Direction::Up), 1.0);
    EXPECT_LT(score_offset(sa, sb, bands, 50, 5, Direction::Up), 0.5);
}

}  // namespace

namespace {

// A page under a full-width fixed header of `header` rows: page row y shows
// the header for y < header and content row y below it; a frame scrolled to
// `top` shows the header, then page rows top + header, top + header + 1, …
struct HeaderPage {
    Page content;
    uint32_t header = 0;

    void rgb(uint32_t x, uint32_t y, uint8_t* p) const {
        if (y < header) {  // dark bar with detail (a title and buttons)
            const uint32_t h = mix((x / 5) * 31u + y * 977u);
            p[0] = uint8_t(20 + h % 60), p[1] = uint8_t(30 + (h >> 8) % 40), p[2] = 90;
            return;
        }
        content.rgb(x, y, p);
    }
    RgbaImage frame(uint32_t top, uint32_t rows) const {
        RgbaImage img(content.width, rows);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < content.width; ++x) {
                uint8_t* p = img.at(x, y);
                rgb(x, y < header ? y : top + y, p);
                p[3] = 255;
            }
        return img;
    }
    // The page from its top, `rows` rows: what a full-height rendering shows.
    std::vector<uint8_t> full(uint32_t rows) const {
        const auto px = frame(0, rows).pixels;
        return {px.begin(), px.end()};
    }
    // Rows [from, from + rows) of the page scrolled to `top`, header on top.
    std::vector<uint8_t> scrolled(uint32_t top, uint32_t rows) const {
        const auto px = frame(top, rows).pixels;
        return {px.begin(), px.end()};
    }
};

}  // namespace

TEST(Stitch, FixedHeaderIsLeftOutOfTheSeamAndKeptOnceAtTheTop) {
    const uint32_t fh = 600;
    for (uint32_t header : {90u, 120u, 150u}) {  // 15 %, 20 %, 25 % of the frame
        SCOPED_TRACE(header);
        const HeaderPage page{Page{}, header};
        auto s = start_state(page.frame(0, fh));
        uint32_t bottom = 0;
        for (uint32_t top : {100u, 250u, 310u, 640u, 700u}) {
            SCOPED_TRACE(top);
            EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Extended);
            EXPECT_EQ(s.position, top);
            bottom = top;
        }
        // Back up and down again inside what was captured: nothing added.
        for (uint32_t top : {600u, 420u, 560u, 700u})
            EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Unchanged) << top;
        EXPECT_EQ(s.height, bottom + fh);
        EXPECT_TRUE(s.image == page.full(bottom + fh));
    }
}

TEST(Stitch, FixedHeaderStaysOnTopWhenScrollingUpPastTheStart) {
    const uint32_t fh = 500;
    const HeaderPage page{Page{}, 100};  // 20 %
    auto s = start_state(page.frame(900, fh));
    for (uint32_t top : {820u, 700u, 560u, 450u}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Extended);
        EXPECT_EQ(s.position, 0u);
    }
    // The header, then the content from row 450 + 100 down to where the
    // first frame ended.
    EXPECT_EQ(s.height, 900u - 450u + fh);
    std::vector<uint8_t> expected = page.scrolled(450, 900 - 450 + fh);
    EXPECT_TRUE(s.image == expected);
}

TEST(Stitch, AHeaderAndAFastScrollStillNeedTheContentOverlap) {
    // Content 480 rows below a 120-row header: at most 480 − 96 = 384 rows
    // may move between frames.
    const HeaderPage page{Page{}, 120};
    EXPECT_EQ(max_displacement(600, 120), 384);
    EXPECT_EQ(max_displacement(600, 0), 480);
    auto s = start_state(page.frame(0, 600));
    EXPECT_EQ(stitch_frame(s, page.frame(385 + 30, 600)), StitchOutcome::NoMatch);
    EXPECT_EQ(stitch_frame(s, page.frame(384, 600)), StitchOutcome::Extended);
    EXPECT_TRUE(s.image == page.full(984));
}

namespace {

// A page between a fixed header of `header` rows and a fixed bottom bar of
// `footer` rows (a message box, a cookie banner). The bar shows in frames
// scrolled to `footer_from` or further: before that it is not there yet.
// A frame scrolled to `top` shows the header, page rows top + header … and
// the bar over its last rows; frame(0, n) is then what a rendering of the
// page n rows high shows, each bar once.
struct BarPage {
    Page content;
    uint32_t header = 0;
    uint32_t footer = 0;
    uint32_t footer_from = 0;

    RgbaImage frame(uint32_t top, uint32_t rows) const {
        const HeaderPage above{content, header};
        RgbaImage img = above.frame(top, rows);
        if (top < footer_from) return img;
        for (uint32_t y = rows - footer; y < rows; ++y)
            for (uint32_t x = 0; x < content.width; ++x) {  // light bar with a field and a button
                const uint32_t j = y - (rows - footer);
                const uint32_t h = mix((x / 4) * 53u + j * 613u);
                uint8_t* p = img.at(x, y);
                p[0] = uint8_t(200 + h % 40), p[1] = uint8_t(210 + (h >> 8) % 30), p[2] = 230;
            }
        return img;
    }
};

}  // namespace

TEST(Stitch, FixedBarsAreLeftOutOfTheSeamAndKeptOnceAtTheirEnds) {
    const uint32_t fh = 600;
    struct Case {
        uint32_t header, footer;
    };
    // Bottom bars of 10, 20 and 30 % of the frame, and a header with a bar.
    for (const Case c : {Case{0, 60}, Case{0, 120}, Case{0, 180}, Case{90, 120}}) {
        SCOPED_TRACE(testing::Message() << c.header << " + " << c.footer);
        const BarPage page{Page{}, c.header, c.footer, 0};
        auto s = start_state(page.frame(0, fh));
        for (uint32_t top : {40u, 100u, 250u, 310u, 540u, 700u}) {
            SCOPED_TRACE(top);
            EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Extended);
            EXPECT_EQ(s.position, top);
        }
        for (uint32_t top : {600u, 420u, 560u, 700u})
            EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Unchanged) << top;
        EXPECT_EQ(s.height, 700u + fh);
        EXPECT_TRUE(s.image == page.frame(0, 700 + fh).pixels);

        // Scrolling up past the start keeps both bars at their ends.
        auto up = start_state(page.frame(900, fh));
        for (uint32_t top : {820u, 700u, 560u, 450u})
            EXPECT_EQ(stitch_frame(up, page.frame(top, fh)), StitchOutcome::Extended) << top;
        EXPECT_EQ(up.height, 900u - 450u + fh);
        EXPECT_TRUE(up.image == page.frame(450, 900 - 450 + fh).pixels);
    }
}

TEST(Stitch, BarThatTurnsStickyMidScrollIsKeptOnceAtTheBottom) {
    const uint32_t fh = 600;
    for (uint32_t footer : {60u, 120u, 180u}) {
        SCOPED_TRACE(footer);
        const BarPage page{Page{}, 0, footer, 240};
        auto s = start_state(page.frame(0, fh));
        int refused = 0;
        for (uint32_t top = 60; top <= 900; top += 60) {
            const StitchOutcome o = stitch_frame(s, page.frame(top, fh));
            if (o == StitchOutcome::NoMatch) ++refused;
            else EXPECT_EQ(o, StitchOutcome::Extended) << top;
        }
        EXPECT_LE(refused, 1);
        EXPECT_EQ(s.height, 900u + fh);
        // The content down to the bar of the last frame, then the bar once.
        std::vector<uint8_t> expected = page_rows(page.content, 0, 900 + fh - footer);
        const auto bar = page.frame(900, fh).pixels;
        expected.insert(expected.end(), bar.end() - ptrdiff_t(footer) * page.content.width * 4, bar.end());
        EXPECT_TRUE(s.image == expected);
    }
}

TEST(Stitch, SlowScrollingRecoversAfterRefusedFrames) {
    const uint32_t fh = 600;
    const BarPage page{Page{}, 0, 120, 0};  // 480 content rows: at most 384 move
    auto s = start_state(page.frame(0, fh));
    ASSERT_EQ(stitch_frame(s, page.frame(100, fh)), StitchOutcome::Extended);
    // Scrolled too fast, then a garbled picture (a menu opening over it).
    for (uint32_t top : {520u, 560u, 600u})
        EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::NoMatch) << top;
    EXPECT_EQ(stitch_frame(s, Page{.width = 300, .sidebar = 300}.frame(0, fh, 7)), StitchOutcome::NoMatch);
    // Back, then slowly down past where it went too fast.
    for (uint32_t top = 400; top <= 760; top += 40)
        EXPECT_EQ(stitch_frame(s, page.frame(top, fh)), StitchOutcome::Extended) << top;
    EXPECT_TRUE(s.image == page.frame(0, 760 + fh).pixels);
}

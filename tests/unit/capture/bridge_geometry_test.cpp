// The capture bridge's arithmetic: display lookup, pixel sizes, work areas,
// EDID and pixel formats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge_geometry.hpp"

namespace {

using namespace quilmark::capture_bridge;

std::vector<DisplayGeom> two_displays(int scale = 1) {
    return displays_from_monitors({{11, {0, 0, 1920, 1080}, false, 0}, {12, {1920, 0, 3024, 1964}, false, 0}},
                                  scale);
}

TEST(BridgeGeometry, FirstMonitorIsPrimaryWhenNoneIs) {
    auto d = two_displays();
    EXPECT_TRUE(d[0].primary);
    EXPECT_FALSE(d[1].primary);
    auto e = displays_from_monitors({{1, {0, 0, 10, 10}, false, 0}, {2, {10, 0, 10, 10}, true, 0}}, 1);
    EXPECT_FALSE(e[0].primary);
    EXPECT_TRUE(e[1].primary);
}

TEST(BridgeGeometry, DesktopScaleParsing) {
    EXPECT_EQ(desktop_scale(nullptr), 1);
    EXPECT_EQ(desktop_scale(""), 1);
    EXPECT_EQ(desktop_scale("2"), 2);
    EXPECT_EQ(desktop_scale("0"), 1);
    EXPECT_EQ(desktop_scale("-2"), 1);
    EXPECT_EQ(desktop_scale("1.5"), 1);
    EXPECT_EQ(desktop_scale("99"), 1);
}

TEST(BridgeGeometry, PlansPixelsOfTheContainingDisplay) {
    auto d = two_displays();
    struct Case {
        PointRect r;
        PlanStatus status;
        PixelRect source;
    } cases[] = {
        {{10, 20, 100, 50}, PlanStatus::Ok, {10, 20, 100, 50}},
        {{0, 0, 1920, 1080}, PlanStatus::Ok, {0, 0, 1920, 1080}},            // edges included
        {{1900, 0, 40, 40}, PlanStatus::NoDisplay, {}},                      // across two displays
        {{-1, 0, 10, 10}, PlanStatus::NoDisplay, {}},                        // partly outside
        {{1920 + 3000, 1900, 24, 64}, PlanStatus::Ok, {4920, 1900, 24, 64}},
        {{10.4, 20.6, 0.2, 0.2}, PlanStatus::Ok, {10, 21, 1, 1}},            // never below one pixel
    };
    for (const auto& c : cases) {
        auto plan = plan_capture(d, c.r);
        EXPECT_EQ(plan.status, c.status) << c.r.x << "," << c.r.y;
        if (c.status == PlanStatus::Ok) {
            EXPECT_EQ(plan.source, c.source) << c.r.x << "," << c.r.y;
        }
    }
}

TEST(BridgeGeometry, ScaledDesktopCapturesAtPixelDensity) {
    auto d = two_displays(2);  // LEFT is 960 × 540 points
    EXPECT_EQ(d[1].bounds, (PointRect{960, 0, 1512, 982}));
    auto plan = plan_capture(d, {100, 50, 10.25, 20});
    ASSERT_EQ(plan.status, PlanStatus::Ok);
    EXPECT_EQ(plan.source, (PixelRect{200, 100, 21, 40}));  // 20.5 rounds away from zero
}

TEST(BridgeGeometry, OversizedPicturesAreInvalid) {
    // One huge display of 20000 × 20000 pixels, at 1 and 2 pixels per point.
    auto big = displays_from_monitors({{1, {0, 0, 20000, 20000}, true, 0}}, 1);
    EXPECT_EQ(plan_capture(big, {0, 0, 16384, 10}).status, PlanStatus::Ok);
    EXPECT_EQ(plan_capture(big, {0, 0, 16385, 10}).status, PlanStatus::Invalid);
    EXPECT_EQ(plan_capture(big, {0, 0, 10, 16385}).status, PlanStatus::Invalid);
    EXPECT_EQ(plan_capture(big, {0, 0, 10000, 10000}).status, PlanStatus::Ok);
    EXPECT_EQ(plan_capture(big, {0, 0, 10001, 10001}).status, PlanStatus::Invalid);
    auto dense = displays_from_monitors({{1, {0, 0, 20000, 20000}, true, 0}}, 2);
    EXPECT_EQ(plan_capture(dense, {0, 0, 8192, 10}).status, PlanStatus::Ok);
    EXPECT_EQ(plan_capture(dense, {0, 0, 8192.5, 10}).status, PlanStatus::Invalid);  // 16385 pixels
}

TEST(BridgeGeometry, RequestChecks) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    EXPECT_TRUE(valid_request({0, 0, 1, 1}));
    EXPECT_TRUE(valid_request({-5, -5, 0.5, 0.5}));
    for (PointRect r : {PointRect{0, 0, 0, 1}, PointRect{0, 0, 1, -1}, PointRect{inf, 0, 1, 1},
                        PointRect{0, nan, 1, 1}, PointRect{0, 0, inf, 1}, PointRect{0, 0, 1, nan}})
        EXPECT_FALSE(valid_request(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

TEST(BridgeGeometry, LookupNeedsExactBounds) {
    auto d = two_displays();
    EXPECT_EQ(display_with_bounds(d, {1920, 0, 3024, 1964}), 1u);
    EXPECT_FALSE(display_with_bounds(d, {1920, 0, 3024, 1963}));
    EXPECT_FALSE(display_with_bounds(d, {0, 0, 3840, 1080}));
}

TEST(BridgeGeometry, VisibleFrameSources) {
    auto d = two_displays();
    // Nothing from the desktop: the display itself.
    EXPECT_EQ(visible_frame(d[0], {}, std::nullopt, 1), (PointRect{0, 0, 1920, 1080}));
    // _NET_WORKAREA spans all displays and is cut to each.
    PixelRect net{0, 27, 4944, 1937};
    EXPECT_EQ(visible_frame(d[0], {}, net, 1), (PointRect{0, 27, 1920, 1053}));
    EXPECT_EQ(visible_frame(d[1], {}, net, 1), (PointRect{1920, 27, 3024, 1937}));
    // Per-monitor areas win; the one that meets the display is taken.
    std::vector<int64_t> gtk{0, 32, 1920, 1048, 1920, 0, 3024, 1900};
    EXPECT_EQ(visible_frame(d[1], gtk, net, 1), (PointRect{1920, 0, 3024, 1900}));
    // A work area that misses the display falls back to its bounds.
    EXPECT_EQ(visible_frame(d[1], {}, PixelRect{0, 0, 1920, 1080}, 1), (PointRect{1920, 0, 3024, 1964}));
    // In points on a scaled desktop.
    auto s = two_displays(2);
    EXPECT_EQ(visible_frame(s[0], {}, PixelRect{0, 50, 3840, 1030}, 2), (PointRect{0, 25, 960, 515}));
}

TEST(BridgeGeometry, TopInsetRoundsUpAndNeverGoesNegative) {
    auto d = two_displays();
    EXPECT_EQ(top_inset(d[0], {0, 24.2, 1920, 1000}), 25.0);
    EXPECT_EQ(top_inset(d[0], {0, 0, 1920, 1000}), 0.0);
    EXPECT_EQ(top_inset(d[0], {0, -3, 1920, 1000}), 0.0);
}

TEST(BridgeGeometry, EdidProductCode) {
    uint8_t edid[128] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0xac, 0x34, 0x12};
    EXPECT_EQ(edid_model(edid, sizeof edid), 0x1234u);
    EXPECT_EQ(edid_model(edid, 11), 0u);
    edid[0] = 1;
    EXPECT_EQ(edid_model(edid, sizeof edid), 0u);
    EXPECT_EQ(edid_model(nullptr, 0), 0u);
}

TEST(BridgeGeometry, PixelFormats) {
    // 24-bit depth, least significant byte first: B, G, R, X in memory.
    const uint8_t lsb[] = {3, 2, 1, 0x55, 30, 20, 10, 0};
    uint8_t out[8];
    convert_pixels32(lsb, out, 2, 0xff0000, 0xff00, 0xff, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 2, 3, 255, 10, 20, 30, 255}));
    // The same from a server with the other byte order: X, R, G, B.
    const uint8_t msb[] = {0x55, 1, 2, 3};
    convert_pixels32(msb, out, 1, 0xff0000, 0xff00, 0xff, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
    // 30-bit depth: ten bits per channel, scaled to eight.
    uint32_t deep = (1023u << 20) | (512u << 10) | 0u;
    uint8_t deep_bytes[4] = {uint8_t(deep), uint8_t(deep >> 8), uint8_t(deep >> 16), uint8_t(deep >> 24)};
    convert_pixels32(deep_bytes, out, 1, 0x3ff00000, 0xffc00, 0x3ff, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 128, 0, 255}));
}

TEST(BridgeGeometry, CommonFormatAtAnyAlignmentAndLength) {
    // Runs of B, G, R, X pixels converted whole and in parts, to destinations
    // at every offset within 16 bytes: each pixel becomes R, G, B, 255.
    std::vector<uint8_t> src(4 * 67);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
    for (size_t offset : {0u, 4u, 8u, 12u, 1u})
        for (size_t count : {0u, 1u, 3u, 4u, 5u, 16u, 67u}) {
            SCOPED_TRACE(testing::Message() << offset << " " << count);
            alignas(16) uint8_t out[16 + 4 * 67 + 4];
            std::fill(std::begin(out), std::end(out), uint8_t(0xee));
            convert_pixels32(src.data(), out + offset, count, 0xff0000, 0xff00, 0xff, false);
            for (size_t k = 0; k < count; ++k) {
                const uint8_t* p = src.data() + k * 4;
                const uint8_t* o = out + offset + k * 4;
                ASSERT_EQ((std::vector<uint8_t>{o[0], o[1], o[2], o[3]}), (std::vector<uint8_t>{p[2], p[1], p[0], 255}))
                    << k;
            }
            EXPECT_EQ(out[offset + count * 4], 0xee);  // nothing written past the end
        }
}

}  // namespace

// The capture module's checks and conversions, against a fake bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/displays.hpp"
#include "capture/freeze.hpp"
#include "crono/crono.hpp"

namespace {

using quilmark::MonitorInfo;
using quilmark::Rect;
using quilmark::RgbaImage;
namespace capture = quilmark::capture;

// What the fake bridge answers, and what it was asked.
struct Fake {
    // The code fake_capture and fake_capture_into return; in StatusCodesBecomeTexts, 2, 3, 5 and 6
    // get their own texts, while 1, 4, 7 and -1 share the general capture failure text.
    int32_t status = 0;
    // When false, fake_capture leaves *px null, yet StatusCodesBecomeTexts still expects that null
    // to be handed to free exactly once.
    bool give_buffer = true;
    std::vector<uint8_t> bytes;  // copied into a malloc'd buffer
    // Lets a case report a byte count that differs from the bytes handed out, such as 15 or -16
    // against 16 real bytes, without resizing `bytes`.
    std::optional<intptr_t> len;  // none: bytes.size()
    uint32_t width = 0, height = 0;

    // `calls` counts every capture request and `args` keeps the last region's x, y, w, h, so a
    // test can prove the bridge was never reached or was given the right bounds.
    int calls = 0;
    double args[4] = {};
    // Every buffer fake_capture allocates is pushed to handed_out and every pointer given to
    // fake_free is pushed to freed, so expect_freed_once can match the two.
    std::vector<void*> handed_out, freed;

    // When nonzero, fake_displays returns it at once with the count left at zero.
    int32_t display_status = 0;
    std::vector<uint32_t> ids;
    uint32_t extra_count = 0;  // a misbehaving bridge reporting more than asked
    // The `max` the caller passed to fake_displays; ListIsCappedAtSixteenAndNumberedInOrder
    // expects 16.
    uint32_t asked_max = 0;
    // Searched in order by fake_describe; an id absent from this list makes it return 0 and leaves
    // the output untouched.
    std::vector<std::pair<uint32_t, quilmark_display>> described;

    // The number of pieces fake_capture_into cuts its written reports into. With 1103 × 1001 =
    // 1,104,103 pixels and 7 runs, step = 157,729 + 1 = 157,730, giving six full runs and a last
    // one of 157,723.
    size_t runs = 1;         // writing into the caller's storage: runs reported
    bool elsewhere = false;  // and a pointer other than the storage answered
};
// The bridge functions are plain function pointers with no context argument, so they reach the
// fixture's Fake through this global; SetUp sets it and TearDown clears it.
Fake* g_fake = nullptr;

// Records the request, checks that the caller zeroed every output, then answers with a fresh
// malloc'd copy of `bytes`, the configured length, the dimensions and the status.
int32_t fake_capture(double x, double y, double w, double h, uint8_t** px, intptr_t* len, uint32_t* ow,
                     uint32_t* oh) {
    Fake& f = *g_fake;
    ++f.calls;
    f.args[0] = x, f.args[1] = y, f.args[2] = w, f.args[3] = h;
    EXPECT_EQ(*px, nullptr);  // outputs zeroed by the caller
    EXPECT_EQ(*len, 0);
    EXPECT_EQ(*ow, 0u);
    EXPECT_EQ(*oh, 0u);
    // With at least one byte allocated, an empty `bytes` still hands out a buffer, so give_buffer
    // stays the way a case answers null.
    if (f.give_buffer) {
        *px = static_cast<uint8_t*>(std::malloc(std::max<size_t>(f.bytes.size(), 1)));
        if (!f.bytes.empty()) std::memcpy(*px, f.bytes.data(), f.bytes.size());
        f.handed_out.push_back(*px);
    }
    *len = f.len ? *f.len : intptr_t(f.bytes.size());
    *ow = f.width;
    *oh = f.height;
    return f.status;
}
// Logs the pointer before releasing it, null included; std::free does nothing on null.
void fake_free(void* p) {
    g_fake->freed.push_back(p);
    std::free(p);
}
// Copies at most `max` ids, then reports the copied count plus extra_count, so the count can
// exceed what was asked for.
int32_t fake_displays(uint32_t* ids, uint32_t max, uint32_t* count) {
    Fake& f = *g_fake;
    f.asked_max = max;
    *count = 0;
    if (f.display_status) return f.display_status;
    uint32_t n = 0;
    for (uint32_t id : f.ids)
        if (n < max) ids[n++] = id;
    *count = n + f.extra_count;
    return 0;
}
// Returns 1 and fills `out` for a described id; otherwise returns 0.
int32_t fake_describe(uint32_t id, quilmark_display* out) {
    for (auto& [k, d] : g_fake->described)
        if (k == id) {
            *out = d;
            return 1;
        }
    return 0;
}
// This bridge has no capture-into function, so captures go through the buffer-then-free path.
const capture::Bridge kFakeBridge{fake_capture, fake_free, fake_displays, fake_describe};

// The same answers written into the caller's storage, reported in `runs` runs;
// `elsewhere` answers a pointer other than the storage's.
int32_t fake_capture_into(double x, double y, double w, double h, const quilmark_capture_sink* sink, uint8_t** px,
                          intptr_t* len, uint32_t* ow, uint32_t* oh) {
    Fake& f = *g_fake;
    ++f.calls;
    f.args[0] = x, f.args[1] = y, f.args[2] = w, f.args[3] = h;
    *px = nullptr, *len = 0, *ow = 0, *oh = 0;
    if (f.status != 0) return f.status;
    const intptr_t n = f.len ? *f.len : intptr_t(f.bytes.size());
    uint8_t* to = sink->storage(sink->context, f.width, f.height, n);
    if (!to) return 4;
    std::memcpy(to, f.bytes.data(), f.bytes.size());
    // The + 1 keeps step at least 1, so the loop ends even when there are fewer pixels than runs.
    // For 4 pixels and 1 run, step is 5 and there is one run of 4 pixels; the min keeps the last
    // run inside the picture.
    const size_t pixels = f.bytes.size() / 4, step = pixels / f.runs + 1;
    for (size_t at = 0; at < pixels; at += step)
        sink->written(sink->context, to + at * 4, intptr_t(std::min(step, pixels - at)));
    // Being static, the foreign pointer stays valid after return and can never equal the caller's
    // storage.
    static uint8_t other[4];
    *px = f.elsewhere ? other : to;
    *len = n;
    *ow = f.width;
    *oh = f.height;
    return 0;
}
// Fifth member set: captures write into storage that the capture module provides, and nothing
// should reach fake_free.
const capture::Bridge kFakeIntoBridge{fake_capture, fake_free, fake_displays, fake_describe, fake_capture_into};

class FakeBridge : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake_; }
    void TearDown() override { g_fake = nullptr; }
    // Exactly one free, of the first buffer handed out, or of null when none was.
    void expect_freed_once() {
        ASSERT_EQ(fake_.freed.size(), 1u);
        EXPECT_EQ(fake_.freed[0], fake_.handed_out.empty() ? nullptr : fake_.handed_out[0]);
    }
    Fake fake_;
};

// Narrows each int to a byte, so values outside 0..255 wrap.
std::vector<uint8_t> px(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(PremultipliedToStraight, Table) {
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {px({64, 0, 32, 128}), px({128, 0, 64, 128})},     // (C*255 + 64) / 128
        {px({1, 1, 0, 1}), px({255, 255, 0, 1})},          // tiny alpha
        {px({200, 90, 255, 0}), px({0, 0, 0, 0})},         // transparent black whatever the colour
        {px({12, 34, 56, 255}), px({12, 34, 56, 255})},    // opaque untouched
        {px({200, 10, 9, 10}), px({255, 255, 230, 10})},   // clamped to 255; (9*255+5)/10 = 230
        {px({100, 50, 3, 200}), px({128, 64, 4, 200})},    // rounding half up: (100*255+100)/200 = 128
    };
    // Works on a copy so the failure message can still print the input's red value and alpha.
    for (auto& c : cases) {
        auto v = c.in;
        capture::premultiplied_to_straight(v.data(), 1);
        EXPECT_EQ(v, c.out) << int(c.in[0]) << "," << int(c.in[3]);
    }
}

TEST_F(FakeBridge, StatusCodesBecomeTexts) {
    struct Case {
        int32_t status;
        const char* text;
    } cases[] = {
        {1, "Could not capture or convert the display image"},  // no permission to refuse here
        {2, "Capture region must belong to one connected display"},
        {3, "Screen capture timed out"},
        {5, "Invalid or oversized screenshot region"},
        {6, "Screen capture must run outside the application UI thread"},
        {4, "Could not capture or convert the display image"},
        {7, "Could not capture or convert the display image"},
        {-1, "Could not capture or convert the display image"},
    };
    for (const auto& c : cases) {
        // Resetting the whole Fake each round starts `freed` at zero, so the one-free check holds
        // per status.
        fake_ = Fake{};
        fake_.status = c.status;
        fake_.give_buffer = false;
        auto r = capture::capture_region_rgba(kFakeBridge, Rect{0, 0, 10, 10});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), quilmark::AppError::Kind::Msg);
        EXPECT_EQ(r.error().display(), c.text) << c.status;
        EXPECT_EQ(fake_.freed.size(), 1u);  // null handed back, once
    }
}

// Zero width or zero height is refused before the bridge is called, and with no buffer there is
// nothing to free.
TEST_F(FakeBridge, EmptyRegionNeverReachesTheBridge) {
    for (Rect r : {Rect{0, 0, 0, 10}, Rect{5, 5, 10, 0}}) {
        auto out = capture::capture_region_rgba(kFakeBridge, r);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().display(), "Invalid or oversized screenshot region");
    }
    EXPECT_EQ(fake_.calls, 0);
    EXPECT_TRUE(fake_.freed.empty());
}

// Each case is one faulty answer that must be refused with its text while the buffer, or the null
// answered, is freed once. In the 10001 × 10000 case the length matches width × height × 4, so
// only the pixel count (100,010,000, over 1e8) is at fault.
TEST_F(FakeBridge, BadAnswersOfTheBridgeAreRefusedAndFreed) {
    struct Case {
        const char* name;
        bool buffer;
        uint32_t w, h;
        size_t bytes;
        intptr_t len;
        const char* text;
    } cases[] = {
        {"no buffer", false, 2, 2, 16, 16, "Screen capture returned no image storage"},
        {"zero width", true, 0, 2, 16, 16, "Invalid screen capture image dimensions"},
        {"zero height", true, 2, 0, 16, 16, "Invalid screen capture image dimensions"},
        {"over 1e8 pixels", true, 10001, 10000, 16, intptr_t(10001) * 10000 * 4,
         "Invalid screen capture image dimensions"},
        {"short", true, 2, 2, 16, 15, "Invalid screen capture image byte count"},
        {"long", true, 2, 2, 16, 20, "Invalid screen capture image byte count"},
        {"negative", true, 2, 2, 16, -16, "Invalid screen capture image byte count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = Fake{};
        fake_.give_buffer = c.buffer;
        // Sixteen bytes of value 7; the case's `len` then decides what length is reported.
        fake_.bytes.assign(c.bytes, 7);
        fake_.len = c.len;
        fake_.width = c.w;
        fake_.height = c.h;
        auto r = capture::capture_region_rgba(kFakeBridge, Rect{0, 0, 2, 2});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), c.text);
        expect_freed_once();
    }
}

TEST_F(FakeBridge, SuccessConvertsEveryPixelAndFreesOnce) {
    // 3 × 2 pixels, wide enough to span more than one conversion slice below.
    fake_.width = 3;
    fake_.height = 2;
    // Expected, pixel by pixel: 64,0,32 at alpha 128 doubles to 128,0,64; 9,9,9 at alpha 0 becomes
    // zeros; 1,1,1 at alpha 1 becomes 255s; the opaque pixels stay as they are.
    fake_.bytes = px({64, 0, 32, 128, 1, 2, 3, 255, 9, 9, 9, 0,  //
                      1, 1, 1, 1, 0, 0, 0, 255, 255, 255, 255, 255});
    auto r = capture::capture_region_rgba(kFakeBridge, Rect{-1920, -5, 3, 2});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->width, 3u);
    EXPECT_EQ(r->height, 2u);
    EXPECT_EQ(r->pixels, px({128, 0, 64, 128, 1, 2, 3, 255, 0, 0, 0, 0,  //
                             255, 255, 255, 1, 0, 0, 0, 255, 255, 255, 255, 255}));
    // The negative origin reaches the bridge unchanged as doubles.
    EXPECT_EQ(fake_.args[0], -1920.0);
    EXPECT_EQ(fake_.args[1], -5.0);
    EXPECT_EQ(fake_.args[2], 3.0);
    EXPECT_EQ(fake_.args[3], 2.0);
    expect_freed_once();
}

TEST_F(FakeBridge, LargePictureIsConvertedAcrossSlices) {
    // 700 × 300 pixels = 840,000 bytes: several slices of the copy.
    fake_.width = 700;
    fake_.height = 300;
    fake_.bytes.resize(size_t(700) * 300 * 4);
    // The red value is n % 100 and alpha alternates 100 and 255 by pixel parity. For n = 98,
    // (98·255 + 50) / 100 = 250, while an odd n keeps its red value.
    for (size_t i = 0; i < fake_.bytes.size(); i += 4) {
        fake_.bytes[i] = uint8_t(i / 4 % 100);
        fake_.bytes[i + 1] = 0;
        fake_.bytes[i + 2] = 0;
        fake_.bytes[i + 3] = (i / 4) % 2 ? 255 : 100;
    }
    auto r = capture::capture_region_rgba(kFakeBridge, Rect{0, 0, 700, 300});
    ASSERT_TRUE(r.ok());
    // Only the first byte of each pixel is compared against the expected straight value.
    for (size_t i = 0; i < r->pixels.size(); i += 4) {
        uint32_t c = uint32_t(i / 4 % 100);
        uint32_t want = (i / 4) % 2 ? c : std::min<uint32_t>(255, (c * 255 + 50) / 100);
        ASSERT_EQ(r->pixels[i], want) << i;
    }
}

TEST_F(FakeBridge, BigPicturesOfEitherSizeConvertTranslucentPixelsAnywhere) {
    // Big enough for the storage to be prepared during the capture; the bridge
    // answers the region's size or twice it (a scaled desktop). Mostly opaque,
    // with translucent pixels at scattered places and an odd pixel count.
    for (uint32_t scale : {1u, 2u}) {
        SCOPED_TRACE(scale);
        fake_ = Fake{};
        fake_.width = 1103 * scale;
        fake_.height = 1001 * scale;
        fake_.bytes.resize(size_t(fake_.width) * fake_.height * 4);
        std::vector<uint8_t> want(fake_.bytes.size());
        // Translucent pixels fall where n % 977 == 5, where n % 4099 == 0, and on the last pixel,
        // with alpha n % 200 + 1 in 1..200. Colour is capped at alpha so every input is a valid
        // premultiplied value. The expected bytes come from premultiplied_to_straight one pixel at
        // a time, so the capture path must agree with that function.
        for (size_t i = 0; i < fake_.bytes.size(); i += 4) {
            const size_t n = i / 4;
            const uint8_t a = (n % 977 == 5 || n % 4099 == 0 || n + 1 == fake_.bytes.size() / 4) ? uint8_t(n % 200 + 1)
                                                                                                     : uint8_t(255);
            const uint8_t c = uint8_t(std::min<size_t>(n % 251, a));
            fake_.bytes[i] = c;
            fake_.bytes[i + 1] = uint8_t(c / 2);
            fake_.bytes[i + 2] = 0;
            fake_.bytes[i + 3] = a;
            std::copy(fake_.bytes.begin() + ptrdiff_t(i), fake_.bytes.begin() + ptrdiff_t(i + 4), want.begin() + ptrdiff_t(i));
            capture::premultiplied_to_straight(want.data() + i, 1);
        }
        // The region stays 1103 × 1001 at both scales; the result takes the bridge's dimensions,
        // 2206 × 2002 at scale 2.
        auto r = capture::capture_region_rgba(kFakeBridge, Rect{0, 0, 1103, 1001});
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r->width, fake_.width);
        EXPECT_EQ(r->height, fake_.height);
        // Compared with == so a mismatch does not print millions of bytes.
        EXPECT_TRUE(r->pixels == want);
        expect_freed_once();
    }
}

TEST_F(FakeBridge, WrittenIntoOurStorageEachRunIsConvertedAndNothingFreed) {
    // The region's size and twice it (a scaled desktop), translucent pixels at
    // scattered places, runs of uneven length.
    for (uint32_t scale : {1u, 2u}) {
        SCOPED_TRACE(scale);
        fake_ = Fake{};
        // Seven uneven runs, so the conversion must cover every reported run, the shorter last one
        // included.
        fake_.runs = 7;
        fake_.width = 1103 * scale;
        fake_.height = 1001 * scale;
        fake_.bytes.resize(size_t(fake_.width) * fake_.height * 4, 255);
        std::vector<uint8_t> want;
        // Every 997th pixel gets alpha n % 200, which is 0 at n = 0 and so must come out all
        // zeros; the rest stay opaque white.
        for (size_t n = 0; n < fake_.bytes.size() / 4; n += 997) {
            uint8_t* p = fake_.bytes.data() + n * 4;
            p[3] = uint8_t(n % 200);
            p[0] = p[1] = p[2] = uint8_t(n % 200 / 2);
        }
        want = fake_.bytes;
        // Expected values come from one call over the whole picture, while the capture sees the
        // pixels in runs.
        capture::premultiplied_to_straight(want.data(), want.size() / 4);
        auto r = capture::capture_region_rgba(kFakeIntoBridge, Rect{0, 0, 1103, 1001});
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r->width, fake_.width);
        EXPECT_EQ(r->height, fake_.height);
        EXPECT_TRUE(r->pixels == want);
        // The storage belongs to the capture module, so nothing goes to fake_free.
        EXPECT_TRUE(fake_.freed.empty());
    }
}

// The same refusals through the write-into path: status codes keep their texts, bad sizes and
// counts are refused, and a pointer other than the storage is treated as no storage. None of these
// ever calls fake_free.
TEST_F(FakeBridge, WrittenIntoOurStorageBadAnswersAreRefused) {
    struct Case {
        const char* name;
        int32_t status;
        uint32_t w, h;
        intptr_t len;
        bool elsewhere;
        const char* text;
    } cases[] = {
        {"timed out", 3, 2, 2, 16, false, "Screen capture timed out"},
        {"no display", 2, 2, 2, 16, false, "Capture region must belong to one connected display"},
        {"zero width", 0, 0, 2, 16, false, "Invalid screen capture image dimensions"},
        {"over 1e8 pixels", 0, 10001, 10000, intptr_t(10001) * 10000 * 4, false,
         "Invalid screen capture image dimensions"},
        {"short", 0, 2, 2, 15, false, "Invalid screen capture image byte count"},
        {"negative", 0, 2, 2, -16, false, "Invalid screen capture image byte count"},
        {"another pointer", 0, 2, 2, 16, true, "Screen capture returned no image storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = Fake{};
        fake_.status = c.status;
        fake_.bytes.assign(16, 7);
        fake_.len = c.len;
        fake_.width = c.w;
        fake_.height = c.h;
        fake_.elsewhere = c.elsewhere;
        auto r = capture::capture_region_rgba(kFakeIntoBridge, Rect{0, 0, 2, 2});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), c.text);
        EXPECT_TRUE(fake_.freed.empty());
    }
}

TEST_F(FakeBridge, RegionCaptureLeavesTimingMarks) {
    namespace fs = std::filesystem;
    // A per-process folder, made the temporary directory through TMPDIR, so crono writes its log
    // where the test can find it.
    fs::path dir = fs::temp_directory_path() / ("qm-capture-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
    quilmark::crono::enable();
    fake_.width = 1;
    fake_.height = 1;
    fake_.bytes = px({1, 2, 3, 255});
    ASSERT_TRUE(capture::capture_region_rgba(kFakeBridge, Rect{0, 0, 1, 1}).ok());

    std::string log;
    // The folder is searched recursively, so crono.log is found whatever subfolder it lands in.
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "crono.log") {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            log = ss.str();
        }
    fs::remove_all(dir);
    // All three marks must be present, in the order start, return, ready.
    auto a = log.find("mac-native-start"), b = log.find("mac-native-return"), c = log.find("mac-rgba-ready");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

// ---- displays ---------------------------------------------------------------

quilmark_display disp(double x, double y, double w, double h, uint32_t pw, uint32_t model, bool primary) {
    // pixel_height is h truncated, and the scale is judged from pixel_width against width.
    quilmark_display d{};
    d.x = x, d.y = y, d.width = w, d.height = h;
    d.pixel_width = pw;
    d.pixel_height = uint32_t(h);
    d.model = model;
    d.is_primary = primary;
    return d;
}

TEST_F(FakeBridge, MonitorInfoFromTheDisplay) {
    // Bounds come out truncated toward zero: -1512.7 gives -1512 and 10.9 gives 10. 3024 pixels
    // across about 1512 points gives scale 2.0, and the label carries the model number.
    fake_.described = {{77, disp(-1512.7, 10.9, 1512.5, 982.2, 3024, 41234, false)},
                       {78, disp(0, 0, 1920, 1080, 1920, 0, true)}};
    EXPECT_EQ(capture::monitor_info(kFakeBridge, 3, 77),
              (MonitorInfo{"Display #41234", 3, -1512, 10, 1512, 982, 2.0, false}));
    EXPECT_EQ(capture::monitor_info(kFakeBridge, 0, 78), (MonitorInfo{"Display #0", 0, 0, 0, 1920, 1080, 1.0, true}));
    // A display that went away: empty bounds, scale 1, never a failure.
    EXPECT_EQ(capture::monitor_info(kFakeBridge, 1, 99), (MonitorInfo{"Display #0", 1, 0, 0, 0, 0, 1.0, false}));
}

TEST_F(FakeBridge, ListIsCappedAtSixteenAndNumberedInOrder) {
    // Seventeen displays at x = 1920·i, all of model 5, with only the first primary.
    for (uint32_t i = 0; i < 17; ++i) {
        fake_.ids.push_back(100 + i);
        fake_.described.push_back({100 + i, disp(1920.0 * i, 0, 1920, 1080, 1920, 5, i == 0)});
    }
    // The bridge claims one more display than it copied, and the list must still stop at 16.
    fake_.extra_count = 1;  // even a bridge that claims more
    auto list = capture::list_displays(kFakeBridge);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(fake_.asked_max, 16u);
    ASSERT_EQ(list->size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Ids in the list are positions 0..15, not the bridge's ids 100..115.
        EXPECT_EQ((*list)[i].id, i);
        EXPECT_EQ((*list)[i].x, int32_t(1920 * i));
        EXPECT_EQ((*list)[i].label, "Display #5");  // same model, same label
    }
}

TEST_F(FakeBridge, ListFailureNamesTheCode) {
    // A failing display query turns into a message carrying the code, and capture_display stops
    // there without capturing.
    fake_.display_status = 2;
    auto list = capture::list_displays(kFakeBridge);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().display(), "CGGetActiveDisplayList failed: 2");

    auto shot = capture::capture_display(kFakeBridge, 0);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error().kind(), quilmark::AppError::Kind::Msg);
    EXPECT_EQ(shot.error().display(), "CGGetActiveDisplayList failed: 2");
    EXPECT_EQ(fake_.calls, 0);
}

// Index 1 maps to bridge id 11, whose bounds (-4, -2, 4, 2) are what reaches the capture; index 2
// is past the two displays and fails.
TEST_F(FakeBridge, CaptureDisplayUsesTheDisplaysBounds) {
    fake_.ids = {10, 11};
    fake_.described = {{10, disp(0, 0, 4, 2, 4, 1, true)}, {11, disp(-4, -2, 4, 2, 4, 1, false)}};
    fake_.width = 4;
    fake_.height = 2;
    fake_.bytes.assign(32, 255);
    auto shot = capture::capture_display(kFakeBridge, 1);
    ASSERT_TRUE(shot.ok()) << shot.error().display();
    EXPECT_EQ(shot->first.id, 1u);
    EXPECT_EQ(shot->first.x, -4);
    EXPECT_EQ(shot->second.width, 4u);
    EXPECT_EQ(fake_.args[0], -4.0);
    EXPECT_EQ(fake_.args[1], -2.0);

    auto gone = capture::capture_display(kFakeBridge, 2);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().display(), "una pantalla ha desaparecido");
}

// A region matches only if it lies wholly inside one display. The right and bottom edges count as
// outside, so a top-left corner on them belongs to no display, or to the next one.
TEST(MonitorContaining, Table) {
    std::vector<MonitorInfo> list{{"Display #1", 0, 0, 0, 1920, 1080, 1.0, true},
                                  {"Display #2", 1, 1920, -200, 1280, 1024, 1.0, false}};
    struct Case {
        Rect r;
        int want;  // id, or -1 for none
    } cases[] = {
        {{0, 0, 1920, 1080}, 0},        // exactly the bounds
        {{1, 0, 1920, 1080}, -1},       // moved one point right
        {{1820, 980, 100, 100}, 0},     // touching right and bottom from inside
        {{1920, 0, 10, 10}, 1},         // top-left on the first's right edge belongs to the second
        {{1900, 0, 40, 10}, -1},        // across both
        {{1920, -200, 1280, 1024}, 1},  // negative origin
        {{1920, -201, 10, 10}, -1},
        {{0, 1080, 1, 1}, -1},          // top-left on the bottom edge
        {{2147483000, 0, 4294967295u, 1}, -1},  // sums that would overflow 32 bits
    };
    for (const auto& c : cases) {
        auto m = capture::monitor_containing(list, c.r);
        if (c.want < 0) {
            EXPECT_FALSE(m) << c.r.x << "," << c.r.y;
        } else {
            ASSERT_TRUE(m) << c.r.x << "," << c.r.y;
            EXPECT_EQ(m->id, uint32_t(c.want));
        }
    }
}

}  // namespace

// The annotation rasteriser. The arithmetic below is followed literally (in
// 32-bit floats where noted); the build compiles this file without fused
// multiply-add so results do not depend on the target's instructions. Marks
// that write only their own pixels are drawn in horizontal bands on several
// threads; mosaics, which read their surroundings, run alone in list order.
#include <sodium.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "encode/anotacion.hpp"
#include "encode/png.hpp"
#include "encode/texto.hpp"

namespace quilmark::encode::anotacion {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kHighlightOpacity = 0.32f;
constexpr Rgb kWhite{255, 255, 255};
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
constexpr size_t kMaxDataUrlRest = 16777216;

// A float to a 32-bit integer the way a saturating cast does: NaN gives 0,
// out-of-range values the nearest bound.
int32_t to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// std::round (half away from zero) without the library call for the
// non-negative values the blends produce; v - trunc(v) is exact there.
inline float round_half_away(float v) {
    if (v >= 0.0f && v < 8388608.0f) {
        const int32_t i = int32_t(v);
        return float(i) + ((v - float(i)) >= 0.5f ? 1.0f : 0.0f);
    }
    return std::round(v);
}

// Rounds half away from zero.
int32_t round_i32(float v) { return to_i32(std::round(v)); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The rows [y0, y1) one pass may write; marks are drawn band by band on
// several threads, each pixel seeing the same blends in the same order.
struct Band {
    int64_t y0 = std::numeric_limits<int64_t>::min();
    int64_t y1 = std::numeric_limits<int64_t>::max();
    bool has(int64_t y) const { return y >= y0 && y < y1; }
};
constexpr Band kWholeImage{};

// One channel of blend_pixel.
inline uint8_t blend_channel(float a, uint8_t src, uint8_t old) {
    const float v = round_half_away(a * float(src) + (1.0f - a) * float(old));
    return uint8_t(clampf(v, 0.0f, 255.0f));
}

// The offsets of one disc with their coverage, computed once per radius and
// colour; offsets with no coverage are left out. Taps run row by row (dy
// ascending), so a band visits only its rows. For discs of modest size each
// distinct coverage also tabulates its blend per channel (the same
// arithmetic, looked up).
struct DiscKernel {
    struct Tap {
        int32_t dx, dy;
        float coverage;
        uint32_t lut = 0;  // offset of this tap's table in `lut`
    };
    std::vector<Tap> taps;
    std::vector<size_t> row_start;  // first tap of each dy, from -reach; one past the end last
    std::vector<uint8_t> lut;       // distinct coverages x 3 x 256, empty when not tabulated
    Rgb rgb;
    int64_t reach = 0;
    DiscKernel(float r, Rgb colour, bool tabulate = true) : rgb(colour) {
        const int32_t R = to_i32(std::ceil(r)) + 1;
        reach = R;
        for (int32_t dy = -R; dy <= R; ++dy) {
            row_start.push_back(taps.size());
            for (int32_t dx = -R; dx <= R; ++dx) {
                const float dist = std::sqrt(float(dx * dx + dy * dy));
                const float cov = clampf(r + 0.5f - dist, 0.0f, 1.0f);
                if (cov > 0.0f) taps.push_back({dx, dy, cov});
            }
        }
        row_start.push_back(taps.size());
        if (tabulate && taps.size() <= 512) {
            const uint8_t src[3] = {rgb.r, rgb.g, rgb.b};
            std::vector<float> seen;
            for (Tap& t : taps) {
                size_t k = size_t(std::find(seen.begin(), seen.end(), t.coverage) - seen.begin());
                if (k == seen.size()) {
                    seen.push_back(t.coverage);
                    for (int c = 0; c < 3; ++c)
                        for (int old = 0; old < 256; ++old) lut.push_back(blend_channel(t.coverage, src[c], uint8_t(old)));
                }
                t.lut = uint32_t(k * 3 * 256);
            }
        }
    }
    void stamp(RgbaImage& img, int64_t cx, int64_t cy, const Band& band = kWholeImage) const {
        if (cy + reach < band.y0 || cy - reach >= band.y1) return;
        // (The whole image's band has infinite edges: no subtraction there.)
        const int64_t dy0 = band.y0 > cy - reach ? band.y0 - cy : -reach;
        const int64_t dy1 = band.y1 - 1 < cy + reach ? band.y1 - 1 - cy : reach;
        const size_t first = row_start[size_t(dy0 + reach)], last = row_start[size_t(dy1 + reach + 1)];
        if (lut.empty()) {
            for (size_t i = first; i < last; ++i) blend_pixel(img, cx + taps[i].dx, cy + taps[i].dy, rgb, taps[i].coverage);
            return;
        }
        const int64_t W = img.width, H = img.height;
        for (size_t i = first; i < last; ++i) {
            const int64_t x = cx + taps[i].dx, y = cy + taps[i].dy;
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            uint8_t* p = img.at(uint32_t(x), uint32_t(y));
            const uint8_t* l = &lut[taps[i].lut];
            p[0] = l[p[0]];
            p[1] = l[256 + p[1]];
            p[2] = l[512 + p[2]];
            p[3] = 255;
        }
    }
};

void line_with(RgbaImage& img, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const DiscKernel& k,
               const Band& band = kWholeImage) {
    if (int64_t(std::max(y0, y1)) + k.reach < band.y0 || int64_t(std::min(y0, y1)) - k.reach >= band.y1) return;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t n = std::max<int64_t>({dx < 0 ? -dx : dx, dy < 0 ? -dy : dy, 1});
    for (int64_t i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        const int32_t x = round_i32(float(x0) + t * float(dx));
        const int32_t y = round_i32(float(y0) + t * float(dy));
        k.stamp(img, x, y, band);
    }
}

void blit_bitmap(RgbaImage& img, int32_t x, int32_t y, const RgbaImage& bmp, float degrees,
                 const Band& band = kWholeImage) {
    const float rad = degrees * kPi / 180.0f;
    const float s = std::sin(rad), c = std::cos(rad);
    // The rows of the bitmap that can land in the band: all of them when it
    // is turned and its turned bounds meet the band, else only those that do.
    uint32_t j0 = 0, j1 = bmp.height;
    if (s == 0.0f && c == 1.0f) {
        const int64_t top = y, bottom = int64_t(y) + bmp.height;
        if (band.y0 > top) j0 = uint32_t(std::min(band.y0, bottom) - top);
        if (band.y1 < bottom) j1 = uint32_t(std::max(band.y1, top) - top);
    } else {
        const float d = std::sqrt(float(bmp.width) * float(bmp.width) + float(bmp.height) * float(bmp.height)) + 2.0f;
        if (float(y) + d < float(band.y0) || float(y) - d >= float(band.y1)) return;
    }
    for (uint32_t j = j0; j < j1; ++j)
        for (uint32_t i = 0; i < bmp.width; ++i) {
            const uint8_t* p = bmp.at(i, j);
            if (p[3] == 0) continue;
            const int64_t ty = int64_t(y) + round_i32(s * float(i) + c * float(j));
            if (!band.has(ty)) continue;
            const int64_t tx = int64_t(x) + round_i32(c * float(i) - s * float(j));
            blend_pixel(img, tx, ty, Rgb{p[0], p[1], p[2]}, float(p[3]) / 255.0f);
        }
}

int32_t px_of(float f, uint32_t size) { return to_i32(clampf(std::round(f * float(size)), 0.0f, float(size - 1))); }

// One mark made ready to draw: kernels, tables and bitmaps are built once,
// then `draw` may run for any number of bands, each touching only its rows.
// A mark that is not `banded` reads pixels around it and runs alone.
struct Prepared {
    std::function<void(RgbaImage&, const Band&)> draw;
    bool banded = true;
};

Prepared prepare_box(const PixelBox& b, Rgb rgb, float r) {
    const int32_t xmin = std::min(b.px1, b.px2), xmax = std::max(b.px1, b.px2);
    const int32_t ymin = std::min(b.py1, b.py2), ymax = std::max(b.py1, b.py2);
    auto k = std::make_shared<const DiscKernel>(r, rgb);
    return {[=](RgbaImage& img, const Band& band) {
        line_with(img, xmin, ymin, xmax, ymin, *k, band);
        line_with(img, xmax, ymin, xmax, ymax, *k, band);
        line_with(img, xmax, ymax, xmin, ymax, *k, band);
        line_with(img, xmin, ymax, xmin, ymin, *k, band);
    }};
}

Prepared prepare_ellipse(const PixelBox& b, Rgb rgb, float r) {
    const int32_t xmin = std::min(b.px1, b.px2), xmax = std::max(b.px1, b.px2);
    const int32_t ymin = std::min(b.py1, b.py2), ymax = std::max(b.py1, b.py2);
    const float rx = std::max(float(xmax - xmin) / 2.0f, 1.0f);
    const float ry = std::max(float(ymax - ymin) / 2.0f, 1.0f);
    const float cx = float(b.px1 + b.px2) / 2.0f;
    const float cy = float(b.py1 + b.py2) / 2.0f;
    const int32_t n = to_i32(std::trunc(std::max((rx + ry) * 3.2f, 24.0f)));
    // The outline's segments, computed once.
    auto segs = std::make_shared<std::vector<std::array<int32_t, 4>>>();
    segs->reserve(size_t(std::max(n, 0)));
    float prev_x = cx + rx, prev_y = cy;
    for (int32_t j = 1; j <= n; ++j) {
        const float ang = 2.0f * kPi * float(j) / float(n);
        const float nx = cx + rx * std::cos(ang);
        const float ny = cy + ry * std::sin(ang);
        segs->push_back({round_i32(prev_x), round_i32(prev_y), round_i32(nx), round_i32(ny)});
        prev_x = nx;
        prev_y = ny;
    }
    auto k = std::make_shared<const DiscKernel>(r, rgb);
    return {[=](RgbaImage& img, const Band& band) {
        for (const auto& q : *segs) line_with(img, q[0], q[1], q[2], q[3], *k, band);
    }};
}

Prepared prepare_line(const PixelBox& b, Rgb rgb, float r) {
    auto k = std::make_shared<const DiscKernel>(r, rgb);
    return {[=](RgbaImage& img, const Band& band) { line_with(img, b.px1, b.py1, b.px2, b.py2, *k, band); }};
}

Prepared prepare_arrow(const PixelBox& b, Rgb rgb, int32_t U) {
    auto k = std::make_shared<const DiscKernel>(float(U) / 2.0f, rgb);
    const float theta = std::atan2(float(b.py2 - b.py1), float(b.px2 - b.px1));
    const float head = float(4 * U);
    std::array<std::pair<int32_t, int32_t>, 2> ends{};
    int i = 0;
    for (float off : {-0.52f, 0.52f}) {
        const float a = theta + kPi + off;
        ends[size_t(i++)] = {round_i32(std::cos(a) * head + float(b.px2)), round_i32(std::sin(a) * head + float(b.py2))};
    }
    return {[=](RgbaImage& img, const Band& band) {
        line_with(img, b.px1, b.py1, b.px2, b.py2, *k, band);
        for (const auto& [ex, ey] : ends) line_with(img, b.px2, b.py2, ex, ey, *k, band);
    }};
}

Prepared prepare_highlight(const PixelBox& b, Rgb rgb) {
    const int32_t xmin = std::min(b.px1, b.px2), xmax = std::max(b.px1, b.px2);
    const int32_t ymin = std::min(b.py1, b.py2), ymax = std::max(b.py1, b.py2);
    // The same blend as blend_pixel at one opacity, tabulated per channel.
    auto lut = std::make_shared<std::array<std::array<uint8_t, 256>, 3>>();
    const uint8_t src[3] = {rgb.r, rgb.g, rgb.b};
    for (int c = 0; c < 3; ++c)
        for (int old = 0; old < 256; ++old) {
            RgbaImage one(1, 1, {uint8_t(old), uint8_t(old), uint8_t(old), 0});
            blend_pixel(one, 0, 0, Rgb{src[c], src[c], src[c]}, kHighlightOpacity);
            (*lut)[size_t(c)][size_t(old)] = one.pixels[0];
        }
    return {[=](RgbaImage& img, const Band& band) {
        const int64_t y0 = std::max<int64_t>(ymin, band.y0), y1 = std::min<int64_t>(int64_t(ymax) + 1, band.y1);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* p = img.at(uint32_t(xmin), uint32_t(y));
            for (int32_t x = xmin; x <= xmax; ++x, p += 4) {
                p[0] = (*lut)[0][p[0]];
                p[1] = (*lut)[1][p[1]];
                p[2] = (*lut)[2][p[2]];
                p[3] = 255;
            }
        }
    }};
}

Prepared prepare_step(const Anotacion& m, const PixelBox& b, int32_t U, uint32_t width) {
    const float X = step_radius(width);
    auto ring = std::make_shared<const DiscKernel>(X + 0.6f * float(U), kWhite, false);
    auto disc = std::make_shared<const DiscKernel>(X, parse_color(m.color), false);
    std::shared_ptr<const RgbaImage> bmp;
    if (!m.text.empty())
        if (auto r = texto::render_text(m.text, step_font_size(width), kWhite)) bmp = std::make_shared<RgbaImage>(std::move(*r));
    return {[=](RgbaImage& img, const Band& band) {
        ring->stamp(img, b.px1, b.py1, band);
        disc->stamp(img, b.px1, b.py1, band);
        if (bmp) blit_bitmap(img, b.px1 - int32_t(bmp->width / 2), b.py1 - int32_t(bmp->height / 2), *bmp, 0.0f, band);
    }};
}

Prepared prepare_text(const Anotacion& m, const PixelBox& b, uint32_t width) {
    if (m.text.empty()) return {};
    auto r = texto::render_text(m.text, text_font_size(m, width), parse_color(m.color));
    if (!r) return {};
    auto bmp = std::make_shared<const RgbaImage>(std::move(*r));
    const float degrees = m.rotation.value_or(0.0f);
    return {[=](RgbaImage& img, const Band& band) { blit_bitmap(img, b.px1, b.py1, *bmp, degrees, band); }};
}

Prepared prepare_text_image(const Anotacion& m, uint32_t W, uint32_t H) {
    std::string_view url = m.text;
    if (url.substr(0, kPngDataUrl.size()) != kPngDataUrl) return {};
    std::string_view rest = url.substr(kPngDataUrl.size());
    if (rest.size() > kMaxDataUrlRest) return {};
    std::vector<uint8_t> bytes(rest.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    // Standard alphabet, '=' padding required, no characters skipped; libsodium
    // also refuses non-zero bits left over in the last character.
    if (sodium_base642bin(bytes.data(), bytes.size(), rest.data(), rest.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    if (end != rest.data() + rest.size()) return {};
    bytes.resize(len);
    png::DecodeLimits limits{16384, 16384, uint64_t(128) * 1024 * 1024};
    auto decoded = png::decode_png(bytes, limits);
    if (!decoded) return {};
    auto pic = std::make_shared<const RgbaImage>(std::move(*decoded));
    const int64_t ax = round_i32(m.x1 * float(W));
    const int64_t ay = round_i32(m.y1 * float(H));
    return {[=](RgbaImage& img, const Band& band) {
        for (uint32_t j = 0; j < pic->height; ++j) {
            const int64_t ty = ay + j;
            if (ty < 0 || ty >= int64_t(img.height) || !band.has(ty)) continue;
            for (uint32_t i = 0; i < pic->width; ++i) {
                const uint8_t* p = pic->at(i, j);
                blend_pixel(img, ax + i, ty, Rgb{p[0], p[1], p[2]}, float(p[3]) / 255.0f);
            }
        }
    }};
}

// The points of a stroke in pixels, each clamped into the image first.
std::vector<std::pair<int32_t, int32_t>> stroke_pixels(const Anotacion& mark, uint32_t W, uint32_t H) {
    std::vector<std::pair<int32_t, int32_t>> pts;
    pts.reserve(mark.points.size());
    for (const auto& p : mark.points)
        pts.emplace_back(round_i32(clampf(p.x, 0.0f, 1.0f) * float(W)), round_i32(clampf(p.y, 0.0f, 1.0f) * float(H)));
    return pts;
}

// A brush path: each consecutive pair joined by discs; a single point (a
// click) is one disc, the dot the preview shows.
void brush_path(RgbaImage& img, const std::vector<std::pair<int32_t, int32_t>>& pts, const DiscKernel& k,
                const Band& band = kWholeImage) {
    if (pts.size() == 1) k.stamp(img, pts[0].first, pts[0].second, band);
    for (size_t i = 1; i < pts.size(); ++i)
        line_with(img, pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, k, band);
}

Prepared prepare_brush(const Anotacion& m, uint32_t W, uint32_t H) {
    if (m.points.empty()) return {};
    auto pts = std::make_shared<const std::vector<std::pair<int32_t, int32_t>>>(stroke_pixels(m, W, H));
    auto k = std::make_shared<const DiscKernel>(stroke_width(m, W) / 2.0f, parse_color(m.color));
    return {[=](RgbaImage& img, const Band& band) { brush_path(img, *pts, *k, band); }};
}

Prepared prepare(const Anotacion& m, uint32_t W, uint32_t H, int32_t U) {
    const std::string& k = m.kind;
    if (k == "box" || k == "rounded_box") return prepare_box(annotation_box(m, W, H), parse_color(m.color), stroke_width(m, W) / 2.0f);
    if (k == "ellipse") return prepare_ellipse(annotation_box(m, W, H), parse_color(m.color), stroke_width(m, W) / 2.0f);
    if (k == "line") return prepare_line(annotation_box(m, W, H), parse_color(m.color), stroke_width(m, W) / 2.0f);
    if (k == "arrow") return prepare_arrow(annotation_box(m, W, H), parse_color(m.color), U);
    if (k == "brush") return prepare_brush(m, W, H);
    if (k == "highlight") return prepare_highlight(annotation_box(m, W, H), parse_color(m.color));
    if (k == "text") return prepare_text(m, annotation_box(m, W, H), W);
    if (k == "step") return prepare_step(m, annotation_box(m, W, H), U, W);
    if (k == "text_image") return prepare_text_image(m, W, H);
    // Mosaics read the pixels around them: they run alone, in order.
    if (k == "mosaic") return {[&m](RgbaImage& img, const Band&) { stroke_points(img, m, true); }, false};
    if (k == "mosaic_box" || k == "blur") {
        const PixelBox b = annotation_box(m, W, H);
        return {[b](RgbaImage& img, const Band&) {
                    pixelate(img, std::min(b.px1, b.px2), std::min(b.py1, b.py2), std::max(b.px1, b.px2),
                             std::max(b.py1, b.py2));
                },
                false};
    }
    return {};
}

// Rows per band: enough bands for every thread to take several.
int64_t band_rows(uint32_t height) {
    const int64_t threads = std::max(1, tbb::this_task_arena::max_concurrency());
    return std::max<int64_t>(16, (int64_t(height) + threads * 4 - 1) / (threads * 4));
}

void render(RgbaImage& image, const std::vector<Anotacion>& list, bool banded) {
    const uint32_t W = image.width, H = image.height;
    if (W == 0 || H == 0 || image.pixels.size() != size_t(W) * H * 4) return;
    const int32_t U = base_stroke(W);
    // Bitmaps and kernels first. Label text is laid out on this thread (font
    // set-up per thread costs more than the layout); when banded, the other
    // marks are made ready meanwhile, one per task.
    std::vector<Prepared> steps(list.size());
    auto labelled = [&](size_t i) { return list[i].kind == "text" || list[i].kind == "step"; };
    if (banded) {
        tbb::task_group others;
        others.run([&] {
            tbb::parallel_for(size_t(0), list.size(), [&](size_t i) {
                if (!labelled(i)) steps[i] = prepare(list[i], W, H, U);
            });
        });
        for (size_t i = 0; i < list.size(); ++i)
            if (labelled(i)) steps[i] = prepare(list[i], W, H, U);
        others.wait();
    } else {
        for (size_t i = 0; i < list.size(); ++i) steps[i] = prepare(list[i], W, H, U);
    }
    const int64_t rows = band_rows(H);
    const int64_t bands = (int64_t(H) + rows - 1) / rows;
    for (size_t i = 0; i < steps.size();) {
        if (!steps[i].draw) {
            ++i;
            continue;
        }
        if (!steps[i].banded || !banded) {
            steps[i].draw(image, kWholeImage);
            ++i;
            continue;
        }
        // A run of marks that only write their own pixels, drawn band by band.
        size_t j = i;
        while (j < steps.size() && (!steps[j].draw || steps[j].banded)) ++j;
        tbb::parallel_for(int64_t(0), bands, [&](int64_t n) {
            const Band band{n * rows, std::min<int64_t>((n + 1) * rows, H)};
            for (size_t k = i; k < j; ++k)
                if (steps[k].draw) steps[k].draw(image, band);
        });
        i = j;
    }
}

}  // namespace

int32_t base_stroke(uint32_t width) { return to_i32(clampf(std::round(float(width) / 400.0f), 3.0f, 9.0f)); }

float stroke_width(const Anotacion& mark, uint32_t width) {
    return clampf(mark.size.value_or(float(base_stroke(width))), 1.0f, 64.0f);
}

// A mosaic costs no disc, so its width is not held to the stroke limit: a
// wide brush on a scaled display stays as wide as it was drawn, up to the
// image itself.
float mosaic_width(const Anotacion& mark, uint32_t width, uint32_t height) {
    return clampf(mark.size.value_or(float(base_stroke(width))), 1.0f, float(std::max({width, height, 1u})));
}

float step_radius(uint32_t width) { return clampf(float(width) / 26.0f, 15.0f, 60.0f); }

int32_t step_font_size(uint32_t width) { return round_i32(1.15f * step_radius(width)); }

int32_t text_font_size(const Anotacion& mark, uint32_t width) {
    const float raw = mark.size ? std::round(*mark.size * float(width) / 1000.0f) : std::round(float(width) / 42.0f);
    return to_i32(clampf(raw, 10.0f, 144.0f));
}

int32_t mosaic_block(int32_t side) { return side < 48 ? 6 : std::min(side / 8, 40); }

void blend_pixel(RgbaImage& image, int64_t x, int64_t y, Rgb rgb, float a) {
    if (!(a > 0.0f)) return;
    if (x < 0 || y < 0 || x >= int64_t(image.width) || y >= int64_t(image.height)) return;
    uint8_t* p = image.at(uint32_t(x), uint32_t(y));
    const uint8_t src[3] = {rgb.r, rgb.g, rgb.b};
    for (int c = 0; c < 3; ++c) p[c] = blend_channel(a, src[c], p[c]);
    p[3] = 255;
}

void stamp_disc(RgbaImage& image, int32_t cx, int32_t cy, Rgb rgb, float r) {
    DiscKernel(r, rgb, /*tabulate=*/false).stamp(image, cx, cy);
}

void draw_line(RgbaImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb rgb, float r) {
    line_with(image, x0, y0, x1, y1, DiscKernel(r, rgb));
}

PixelBox annotation_box(const Anotacion& mark, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    return PixelBox{px_of(mark.x1, width), px_of(mark.y1, height), px_of(mark.x2, width), px_of(mark.y2, height)};
}

void pixelate(RgbaImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x1 < x0 || y1 < y0 || image.width == 0 || image.height == 0) return;
    // Cut to the image (callers already pass boxes inside it).
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t(image.width) - 1);
    y1 = std::min<int64_t>(y1, int64_t(image.height) - 1);
    if (x1 < x0 || y1 < y0) return;
    const int32_t side = std::min(x1 - x0 + 1, y1 - y0 + 1);
    const int32_t B = mosaic_block(side);
    // Rows of blocks share no pixel: large boxes spread them over threads.
    const int32_t block_rows = (y1 - y0) / B + 1;
    auto block_row = [&](int32_t n) {
        const int32_t by = y0 + n * B;
        const int32_t ey = std::min(by + B - 1, y1);
        for (int32_t bx = x0; bx <= x1; bx += B) {
            const int32_t ex = std::min(bx + B - 1, x1);
            uint64_t sum[3] = {0, 0, 0};
            for (int32_t y = by; y <= ey; ++y) {
                const uint8_t* p = image.at(uint32_t(bx), uint32_t(y));
                for (int32_t x = bx; x <= ex; ++x, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const uint64_t count = uint64_t(ex - bx + 1) * uint64_t(ey - by + 1);
            const uint8_t mean[3] = {uint8_t(sum[0] / count), uint8_t(sum[1] / count), uint8_t(sum[2] / count)};
            for (int32_t y = by; y <= ey; ++y) {
                uint8_t* p = image.at(uint32_t(bx), uint32_t(y));
                for (int32_t x = bx; x <= ex; ++x, p += 4) {
                    p[0] = mean[0];
                    p[1] = mean[1];
                    p[2] = mean[2];
                    p[3] = 255;
                }
            }
        }
    };
    if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) >= (int64_t(1) << 16))
        tbb::parallel_for(int32_t(0), block_rows, block_row);
    else
        for (int32_t n = 0; n < block_rows; ++n) block_row(n);
}

void stroke_points(RgbaImage& image, const Anotacion& mark, bool mosaic) {
    if (mark.points.empty() || image.width == 0 || image.height == 0) return;
    const uint32_t W = image.width, H = image.height;
    auto pts = stroke_pixels(mark, W, H);
    if (!mosaic) {
        brush_path(image, pts, DiscKernel(stroke_width(mark, W) / 2.0f, parse_color(mark.color)));
        return;
    }
    const int32_t S = std::max(round_i32(mosaic_width(mark, W, H)), 4);
    const int32_t h = S / 2;
    const int32_t maxx = int32_t(W) - 1, maxy = int32_t(H) - 1;
    auto square = [&](int32_t cx, int32_t cy) {
        pixelate(image, std::clamp(cx - h, 0, maxx), std::clamp(cy - h, 0, maxy), std::clamp(cx + h, 0, maxx),
                 std::clamp(cy + h, 0, maxy));
    };
    // A click is one square around its point, as the preview shows it.
    if (pts.size() == 1) square(pts[0].first, pts[0].second);
    for (size_t k = 1; k < pts.size(); ++k) {
        const int32_t x0 = pts[k - 1].first, y0 = pts[k - 1].second;
        const int32_t dx = pts[k].first - x0, dy = pts[k].second - y0;
        const int32_t n = std::max({std::abs(dx), std::abs(dy), 1});
        for (int32_t i = 0; i <= n; i += S) {
            const float t = float(i) / float(n);
            square(round_i32(float(x0) + t * float(dx)), round_i32(float(y0) + t * float(dy)));
        }
    }
}

void blit_rotated(RgbaImage& image, int32_t x, int32_t y, std::string_view text, int32_t size, Rgb rgb,
                  float degrees) {
    auto bmp = texto::render_text(text, size, rgb);
    if (!bmp) return;
    blit_bitmap(image, x, y, *bmp, degrees);
}

void render_annotations(RgbaImage& image, const std::vector<Anotacion>& list) { render(image, list, true); }

void render_annotations_one_pass(RgbaImage& image, const std::vector<Anotacion>& list) { render(image, list, false); }

}  // namespace quilmark::encode::anotacion

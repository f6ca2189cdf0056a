// Label bitmaps: one Pango layout per line, drawn with Cairo into an ARGB
// surface and copied out as straight RGBA.
#include "encode/texto.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace quilmark::encode::texto {

namespace {
// Helvetica where installed; the sans fallbacks carry Latin and CJK glyphs.
constexpr const char* kFamilies = "Helvetica,DejaVu Sans,WenQuanYi Micro Hei";
}  // namespace

// Splits on '\n' and drops a '\r' just before it, so "a\r\nb\n" gives ["a","b"]: a trailing
// newline adds no empty last line, but "a\n\nb" keeps its empty middle line. Empty text gives no
// lines. The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::optional<RgbaImage> render_text(std::string_view raw_text, int32_t size, anotacion::Rgb rgb) {
    // Pango takes valid UTF-8 only.
    std::string repaired;
    std::string_view text = raw_text;
    // repaired owns the fixed text, so the views split from it below stay valid through the whole
    // function.
    if (!quilmark::text::is_valid_utf8(raw_text)) {
        repaired = quilmark::text::lossy_utf8(raw_text);
        text = repaired;
    }
    const std::vector<std::string_view> lines = split_lines(text);
    const int32_t font_px = std::clamp(size, 1, 512);
    // Line height is the unclamped size times 1.5, rounded up and at least 1: size 20 gives 30.
    const int64_t line_h = std::max<int64_t>(int64_t(std::ceil(double(size) * 1.5)), 1);

    // A scratch surface for measuring; the font map is per thread.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* mcr = cairo_create(scratch);
    PangoFontDescription* font = pango_font_description_from_string(kFamilies);
    pango_font_description_set_absolute_size(font, double(font_px) * PANGO_SCALE);

    std::vector<PangoLayout*> layouts;
    double widest = 0;
    for (std::string_view line : lines) {
        PangoLayout* layout = pango_cairo_create_layout(mcr);
        pango_layout_set_font_description(layout, font);
        // Single-paragraph mode keeps any remaining separator, such as a lone '\r', on the same
        // line instead of breaking it.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_text(layout, line.data(), int(line.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // Logical widths are in Pango units and are rounded up to whole pixels; the widest line
        // sets the bitmap's width.
        widest = std::max(widest, std::ceil(double(logical.width) / PANGO_SCALE));
        layouts.push_back(layout);
    }
    // Frees everything made before the output surface, so every exit after this point must call
    // it.
    auto release = [&] {
        for (PangoLayout* l : layouts) g_object_unref(l);
        pango_font_description_free(font);
        cairo_destroy(mcr);
        cairo_surface_destroy(scratch);
    };

    // Four extra pixels give the 2-pixel inset on each side used when drawing. Two lines of size
    // 20 whose widest is 97 px give 101 × 60. With no lines the bitmap is 5 × 1.
    const int64_t width = lines.empty() ? 5 : std::clamp<int64_t>(int64_t(widest) + 4, 1, kMaxSide);
    const int64_t height = std::clamp<int64_t>(int64_t(lines.size()) * line_h, 1, kMaxSide);
    if (width * height > kMaxPixels) {
        release();
        return std::nullopt;
    }

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        release();
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    // SOURCE clears the surface to fully transparent; OVER then blends the glyph edges.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, 1.0);
    for (size_t j = 0; j < layouts.size(); ++j) {
        // The layout's top edge sits 2 + j * L below the bitmap's top edge.
        pango_cairo_update_layout(cr, layouts[j]);
        cairo_move_to(cr, 2.0, 2.0 + double(j) * double(line_h));
        pango_cairo_show_layout(cr, layouts[j]);
    }
    cairo_surface_flush(surface);

    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::optional<RgbaImage> out;
    // When the pixel data is missing or the stride is too short, nothing is copied and the result
    // is nullopt.
    if (data && stride >= width * 4) {
        out.emplace(uint32_t(width), uint32_t(height));
        for (int64_t y = 0; y < height; ++y) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(data + y * stride);
            uint8_t* dst = out->row(uint32_t(y));
            for (int64_t x = 0; x < width; ++x) {
                // Reading the pixel as a 32-bit word puts alpha in the top byte whatever the byte
                // order.
                const uint32_t px = src[x];  // premultiplied ARGB in native order
                const uint32_t a = px >> 24;
                uint32_t c[3] = {(px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff};
                if (a > 0)
                    for (auto& v : c) v = std::min<uint32_t>((v * 255 + a / 2) / a, 255);
                dst[4 * x + 0] = uint8_t(c[0]);
                dst[4 * x + 1] = uint8_t(c[1]);
                dst[4 * x + 2] = uint8_t(c[2]);
                dst[4 * x + 3] = uint8_t(a);
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    release();
    return out;
}

}  // namespace quilmark::encode::texto

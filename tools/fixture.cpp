// `fixture`: the fixed test image for text recognition.
#include <cairo.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pango/pangocairo.h>
#include <string>

#include "commands.hpp"

namespace quilmark::mac_tools {
namespace {

// The canvas is 800 x 500 pixels, with text at 28 pixels and a 40-pixel left margin.
constexpr int kWidth = 800;
constexpr int kHeight = 500;
constexpr double kFontSize = 28.0;
constexpr double kLeft = 40.0;

// Each line with the y of its bottom edge measured from the bottom of the
// image; the first line is the topmost. The empty line leaves a gap.
struct FixtureLine {
    const char* text;
    double bottom_up_y;
};
constexpr FixtureLine kLines[] = {
    {"Quilmark OCR test", 430},
    {"Hello world. This is paragraph one.", 365},
    {"", 300},
    {"Second paragraph stays separate.", 235},
    {"中文段落识别测试。", 170},
};

// Deleters for unique_ptr, so every early return releases the surface, context or file.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Carries the file and the first errno out of the write callback, since cairo reports only a
// generic write error.
struct PngSink {
    FILE* file = nullptr;
    int error = 0;
};

cairo_status_t write_png_chunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PngSink*>(closure);
    if (std::fwrite(data, 1, length, sink->file) != length) {
        // A short write with errno unset is reported as EIO.
        sink->error = errno ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

void draw_lines(cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // The Chinese line depends on Pango falling back from the first family to the second for
    // glyphs the first lacks.
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans, WenQuanYi Micro Hei");
    // An absolute size is given in Pango units, so pixels are multiplied by PANGO_SCALE.
    pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& line : kLines) {
        // The empty entry draws nothing and leaves its band blank as the paragraph gap.
        if (line.text[0] == '\0') continue;
        pango_layout_set_text(layout, line.text, -1);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        // The line's box sits with its bottom edge at bottom_up_y.
        double top = kHeight - line.bottom_up_y - logical.height;
        cairo_move_to(cr, kLeft, top);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
}

}  // namespace

Outcome<void> fixture(const std::string& png_path) {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return native_tool_error(NativeToolError::PngData);
    }
    {
        // The context is destroyed when this block ends, before the surface is flushed and
        // written.
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        draw_lines(cr.get());
        // Errors during drawing are recorded on the context, so one status check here covers
        // painting and every line.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            return native_tool_error(NativeToolError::PngData);
        }
    }
    cairo_surface_flush(surface.get());

    std::unique_ptr<FILE, FileCloser> file(std::fopen(png_path.c_str(), "wb"));
    if (!file) {
        return ToolFailure{"Could not write \u201c" + png_path + "\u201d: " + std::strerror(errno)};
    }
    PngSink sink{file.get(), 0};
    cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write_png_chunk, &sink);
    // Write failures report the errno saved by the callback; any other cairo failure falls through
    // to PngData below.
    if (status == CAIRO_STATUS_WRITE_ERROR || sink.error != 0) {
        return ToolFailure{"Could not write \u201c" + png_path + "\u201d: " +
                           std::strerror(sink.error ? sink.error : EIO)};
    }
    if (status != CAIRO_STATUS_SUCCESS) return native_tool_error(NativeToolError::PngData);
    // release() hands the file to fclose so the deleter does not close it again, and fclose's
    // result is checked because buffered PNG data is flushed then and can fail.
    if (std::fclose(file.release()) != 0) {
        return ToolFailure{"Could not write \u201c" + png_path + "\u201d: " + std::strerror(errno)};
    }
    return {};
}

}  // namespace quilmark::mac_tools

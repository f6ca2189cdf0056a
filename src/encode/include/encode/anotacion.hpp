#pragma once
// Annotation marks drawn by the pages (boxes, lines, strokes, mosaic, text,
// numbered steps, pictures), read from JSON and burned into an RgbaImage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::encode::anotacion {

struct PuntoAnotacion {
    float x = 0;
    float y = 0;
    bool operator==(const PuntoAnotacion&) const = default;
};

// One mark. Coordinates are fractions of the image (0 = left/top edge,
// 1 = right/bottom edge) and may lie outside 0..1.
struct Anotacion {
    std::string kind;
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
    std::string color;
    std::string text;
    std::vector<PuntoAnotacion> points;
    std::optional<float> size;
    std::optional<float> rotation;
    bool operator==(const Anotacion&) const = default;
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kDefaultColor{239, 68, 68};  // #EF4444

// "#RRGGBB" (any number of leading '#'; a pair may be '+' and one hex digit);
// anything else gives #EF4444. Never fails.
Rgb parse_color(std::string_view text);

// The field a key of an annotation object names, or -1 for a key to skip.
int annotation_field(std::string_view key);

// A JSON array of annotations (objects or positional arrays). The first bad
// element fails the whole list with AppError::Json.
Result<std::vector<Anotacion>> read_annotations(const nlohmann::json& value);
// The `points` field: an array of {x, y} objects or [x, y] pairs.
Result<std::vector<PuntoAnotacion>> read_point(const nlohmann::json& value);
// Parses JSON text and reads it as above; a key given twice in any object is
// an error here (a parsed value can no longer show it).
Result<std::vector<Anotacion>> read_annotations_text(std::string_view json_text);
// Parses JSON text keeping a note of the keys each object repeated, which
// read_annotations then refuses in annotations and their points. Readers
// that look up keys by name are not disturbed by the note. A text nested
// deeper than any request (core/json_depth.hpp) is refused unread.
Result<nlohmann::json> parse_noting_repeats(std::string_view json_text);

// ---- Rasteriser -------------------------------------------------------

// Draws the list in order into `image` (straight RGBA, in place). Never fails;
// a mark that cannot be drawn is skipped. Runs in horizontal bands on the
// calling thread's task arena.
void render_annotations(RgbaImage& image, const std::vector<Anotacion>& list);
// The same pixels, drawn in one pass on the calling thread: the reference
// the banded drawing is held to.
void render_annotations_one_pass(RgbaImage& image, const std::vector<Anotacion>& list);

// Blends `rgb` into pixel (x, y) at opacity a; outside the image or a <= 0
// does nothing. The pixel ends opaque.
void blend_pixel(RgbaImage& image, int64_t x, int64_t y, Rgb rgb, float a);
// One anti-aliased disc of radius r centred on (cx, cy).
void stamp_disc(RgbaImage& image, int32_t cx, int32_t cy, Rgb rgb, float r);
// Discs of radius r from (x0, y0) to (x1, y1), both ends included.
void draw_line(RgbaImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb rgb, float r);

struct PixelBox {
    int32_t px1 = 0, py1 = 0, px2 = 0, py2 = 0;
    bool operator==(const PixelBox&) const = default;
};
// The two corners in pixels, each clamped into the image, in record order.
PixelBox annotation_box(const Anotacion& mark, uint32_t width, uint32_t height);

// Mosaic over the inclusive pixel box (cut to the image).
void pixelate(RgbaImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The `brush` stroke (mosaic = false) or `mosaic` stroke along mark.points.
void stroke_points(RgbaImage& image, const Anotacion& mark, bool mosaic);
// Renders `text` at font size `size` and draws it turned by `degrees`
// (clockwise on screen) about its top-left corner placed at (x, y).
void blit_rotated(RgbaImage& image, int32_t x, int32_t y, std::string_view text, int32_t size, Rgb rgb,
                  float degrees);

// Sizes derived from the image width.
int32_t base_stroke(uint32_t width);              // U
float stroke_width(const Anotacion& mark, uint32_t width);  // w (before halving)
float mosaic_width(const Anotacion& mark, uint32_t width, uint32_t height);  // w of a `mosaic` stroke
float step_radius(uint32_t width);                // X
int32_t text_font_size(const Anotacion& mark, uint32_t width);
int32_t step_font_size(uint32_t width);
// Mosaic block side for a box whose smaller side is `side` pixels.
int32_t mosaic_block(int32_t side);

}  // namespace quilmark::encode::anotacion

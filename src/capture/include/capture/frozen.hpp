#pragma once
// Reading the frozen displays of a capture: cutting a selection out of them,
// one picture of every display, the uncompressed bitmap the overlay page can
// draw at once, and the display a page asks for. Pure.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark::capture {

using FrozenList = std::vector<std::shared_ptr<const FrozenDisplay>>;

// The selection's pixels. The display is the first whose rectangle holds the
// region's centre, else the one the region overlaps most, else the first. Only the part of the region
// inside that display is cut (a region reaching past its edge gives the
// pixels that are on the display, never pixels shifted in from elsewhere);
// nothing left fails with "la selección queda fuera de la pantalla". No
// frozen display: "no hay pantalla congelada".
Result<RgbaImage> crop_frozen_region(const FrozenList& frozen, const Rect& region);

// The frozen display with this id, or "el monitor {id} no tiene captura congelada".
Result<std::shared_ptr<const FrozenDisplay>> find_frozen(const FrozenList& frozen, uint32_t monitor_id);

// A 32-bit BMP file in memory (bottom-up rows, B, G, R, A).
std::string encode_bmp(const RgbaImage& image);

// The picture as opaque native-endian 0xffRRGGBB words, `stride` bytes a row
// (at least width * 4), the layout a native window paints without converting;
// each channel scaled by keep/255, rounded (255 keeps the picture as it is).
void to_xrgb32(const RgbaImage& image, uint8_t* out, size_t stride, uint8_t keep = 255);

// One picture of every frozen display at the largest pixel density, placed
// by their global positions over a transparent canvas, and its bounding box
// in points. Fails with "No screens available" or "Combined screenshot is too
// large".
Result<std::pair<RgbaImage, Rect>> combine_frozen(const FrozenList& frozen);

// Linear (triangle) filter resize of straight RGBA.
RgbaImage resize_linear(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace quilmark::capture

#pragma once
// Float pictures for the generator: a Mask of coverage and a Canvas of
// straight-alpha colour. Shapes are drawn as signed distances (negative
// inside), whose one-pixel ramp gives anti-aliased edges.

#include <cstdint>
#include <functional>
#include <vector>

struct Colour {
  float r, g, b;  // 0..1
};

Colour colour_hex(uint32_t rgb);  // 0xRRGGBB
Colour colour_mix(Colour a, Colour b, float t);

struct Mask {
  int width = 0;
  int height = 0;
  std::vector<float> v;  // coverage 0..1, row-major
};

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<float> r, g, b, a;  // straight alpha, each 0..1
};

using DistanceFn = std::function<float(float x, float y)>;

Mask mask_create(int width, int height);
// Coverage of a shape given by its signed distance at pixel centres, with the
// shape's edge smoothed over one pixel (softness > 1 widens the ramp).
Mask mask_from_distance(int width, int height, const DistanceFn& distance, float softness = 1.0f);
void mask_union(Mask& m, const Mask& other);     // max
void mask_subtract(Mask& m, const Mask& other);  // m * (1 - other)
void mask_scale(Mask& m, float factor);
Mask mask_blur(const Mask& m, int radius);  // three box passes, close to a gaussian
std::vector<uint8_t> mask_bytes(const Mask& m);

Canvas canvas_create(int width, int height);
// Paints colour over the canvas where the mask covers ("over", straight alpha).
void canvas_paint(Canvas& c, const Mask& m, Colour colour, float opacity = 1.0f);
// As canvas_paint, with a colour per pixel.
void canvas_paint_fn(Canvas& c, const Mask& m, const std::function<Colour(int x, int y)>& colour,
                     float opacity = 1.0f);
std::vector<uint8_t> canvas_bytes(const Canvas& c);  // R, G, B, A per pixel

// Distances of simple shapes.
float distance_circle(float x, float y, float cx, float cy, float radius);
float distance_segment(float x, float y, float ax, float ay, float bx, float by, float half_width);
float distance_round_box(float x, float y, float cx, float cy, float half_w, float half_h,
                         float corner);
float distance_ellipse(float x, float y, float cx, float cy, float rx, float ry);

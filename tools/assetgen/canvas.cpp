/*
 * Float image tools for the asset generator. A mask is a row-major grid of coverage in 0..1, built
 * from a signed distance function and combined by union, subtraction, scaling and box blur before
 * it becomes bytes. A canvas keeps separate straight-alpha r, g, b and a planes; it is painted
 * through a mask with a fixed or per-pixel colour and packed into RGBA bytes. Both are indexed y *
 * width + x, and the combining and painting functions read the second grid at the first grid's
 * indices. The distance functions return pixels, negative inside a shape and positive outside.
 */
#include "tools/assetgen/canvas.h"

#include <algorithm>
#include <cmath>

namespace {
float clamp01(float v) {
  return std::min(1.0f, std::max(0.0f, v));
}
uint8_t to_byte(float v) {
  // lround rounds halves away from zero: 0.5 becomes 127.5 and then 128.
  return uint8_t(std::lround(clamp01(v) * 255.0f));
}
}  // namespace

Colour colour_hex(uint32_t rgb) {
  // 0xFF8000 gives r = 1, g = 128 / 255, about 0.502, and b = 0.
  return {float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
          float(rgb & 0xFF) / 255.0f};
}

Colour colour_mix(Colour a, Colour b, float t) {
  // t is not clamped, so values outside 0..1 extrapolate past a or b.
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Mask mask_create(int width, int height) {
  Mask m;
  m.width = width;
  m.height = height;
  m.v.assign(size_t(width) * size_t(height), 0.0f);
  return m;
}

Mask mask_from_distance(int width, int height, const DistanceFn& distance, float softness) {
  Mask m = mask_create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.v[size_t(y) * size_t(width) + size_t(x)] =
          clamp01(0.5f - distance(float(x) + 0.5f, float(y) + 0.5f) / softness);
  return m;
}

void mask_union(Mask& m, const Mask& other) {
  // Union keeps the larger coverage of the two.
  for (size_t i = 0; i < m.v.size(); ++i) m.v[i] = std::max(m.v[i], other.v[i]);
}

void mask_subtract(Mask& m, const Mask& other) {
  // Subtraction scales by what other leaves uncovered: 0.8 under an other of 0.5 becomes 0.4.
  for (size_t i = 0; i < m.v.size(); ++i) m.v[i] *= 1.0f - other.v[i];
}

void mask_scale(Mask& m, float factor) {
  for (float& v : m.v) v = clamp01(v * factor);
}

Mask mask_blur(const Mask& m, int radius) {
  Mask out = m;
  if (radius <= 0) return out;
  std::vector<float> line;
  const float norm = 1.0f / float(2 * radius + 1);
  // Three box passes in each direction. Off-grid samples count as zero but the divisor stays 2 *
  // radius + 1, so edges darken: a row of ones blurred once with radius 1 ends at 2/3.
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < m.height; ++y) {  // rows
      // The row is copied first, so the sums read the values from before this row's writes.
      line.assign(out.v.begin() + y * m.width, out.v.begin() + (y + 1) * m.width);
      for (int x = 0; x < m.width; ++x) {
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < m.width) sum += line[size_t(xx)];
        }
        out.v[size_t(y) * size_t(m.width) + size_t(x)] = sum * norm;
      }
    }
    for (int x = 0; x < m.width; ++x) {  // columns
      line.resize(size_t(m.height));
      for (int y = 0; y < m.height; ++y)
        line[size_t(y)] = out.v[size_t(y) * size_t(m.width) + size_t(x)];
      for (int y = 0; y < m.height; ++y) {
        float sum = 0.0f;
        for (int k = -radius; k <= radius; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < m.height) sum += line[size_t(yy)];
        }
        out.v[size_t(y) * size_t(m.width) + size_t(x)] = sum * norm;
      }
    }
  }
  return out;
}

std::vector<uint8_t> mask_bytes(const Mask& m) {
  std::vector<uint8_t> out(m.v.size());
  for (size_t i = 0; i < m.v.size(); ++i) out[i] = to_byte(m.v[i]);
  return out;
}

Canvas canvas_create(int width, int height) {
  Canvas c;
  c.width = width;
  c.height = height;
  const size_t n = size_t(width) * size_t(height);
  c.r.assign(n, 0.0f);
  c.g.assign(n, 0.0f);
  c.b.assign(n, 0.0f);
  c.a.assign(n, 0.0f);
  return c;
}

void canvas_paint_fn(Canvas& c, const Mask& m, const std::function<Colour(int x, int y)>& colour,
                     float opacity) {
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const size_t i = size_t(y) * size_t(c.width) + size_t(x);
      const float s = clamp01(m.v[i] * opacity);
      // Skipping zero coverage leaves the pixel as it was and keeps a above zero for the divisions
      // below.
      if (s <= 0.0f) continue;
      const Colour k = colour(x, y);
      // Straight-alpha "over": the new alpha and the colour weighted by it.
      const float a = s + c.a[i] * (1.0f - s);
      const float keep = c.a[i] * (1.0f - s);
      // Dividing by a keeps the colour straight: on an empty pixel (a = 0) painted at s = 0.5,
      // keep is 0, so r = k.r and a = 0.5.
      c.r[i] = (k.r * s + c.r[i] * keep) / a;
      c.g[i] = (k.g * s + c.g[i] * keep) / a;
      c.b[i] = (k.b * s + c.b[i] * keep) / a;
      c.a[i] = a;
    }
  }
}

void canvas_paint(Canvas& c, const Mask& m, Colour colour, float opacity) {
  canvas_paint_fn(
      c, m, [colour](int, int) { return colour; }, opacity);
}

std::vector<uint8_t> canvas_bytes(const Canvas& c) {
  std::vector<uint8_t> out(c.r.size() * 4);
  for (size_t i = 0; i < c.r.size(); ++i) {
    // Four bytes per pixel, in the order r, g, b, a.
    out[4 * i + 0] = to_byte(c.r[i]);
    out[4 * i + 1] = to_byte(c.g[i]);
    out[4 * i + 2] = to_byte(c.b[i]);
    out[4 * i + 3] = to_byte(c.a[i]);
  }
  return out;
}

float distance_circle(float x, float y, float cx, float cy, float radius) {
  return std::hypot(x - cx, y - cy) - radius;
}

float distance_segment(float x, float y, float ax, float ay, float bx, float by, float half_width) {
  const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  // t is clamped so the nearest point stays on the segment; a zero-length segment acts as a circle
  // around a.
  const float t = len2 > 0.0f ? clamp01((px * dx + py * dy) / len2) : 0.0f;
  return std::hypot(px - dx * t, py - dy * t) - half_width;
}

float distance_round_box(float x, float y, float cx, float cy, float half_w, float half_h,
                         float corner) {
  const float qx = std::fabs(x - cx) - half_w + corner;
  const float qy = std::fabs(y - cy) - half_h + corner;
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  // Inside, both q are negative and the larger of them gives the distance to the nearest side;
  // outside, the hypot term measures to the rounded corner.
  return outside + std::min(std::max(qx, qy), 0.0f) - corner;
}

float distance_ellipse(float x, float y, float cx, float cy, float rx, float ry) {
  // A first-order estimate: exact enough for the one-pixel edge ramp.
  const float nx = (x - cx) / rx, ny = (y - cy) / ry;
  const float k = std::hypot(nx, ny);
  const float gradient = std::hypot(nx / rx, ny / ry);
  // On the x axis at cx + 2 * rx: nx = 2, k = 2, gradient = 2 / rx, so the result is rx, the exact
  // distance. At the centre the gradient is zero and the result is minus the smaller radius.
  return gradient > 0.0f ? (k - 1.0f) * k / gradient : -std::min(rx, ry);
}

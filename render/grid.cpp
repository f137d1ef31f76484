// Warp grid: a texture drawn through a coarse grid of displaced, shaded nodes.

#include "render/grid.h"

#include <cmath>
#include <cstdlib>

namespace {

// Used for pi and 2 pi wherever an angle is formed; slightly above the true
// values, and used as they are.
constexpr double kPi = 3.14159268;
constexpr double kTwoPi = 6.28318536;

// Deepest darkening of the wave layout: 255 - 2 * 127 keeps every shade at 1
// or more for non-negative amplitudes.
constexpr double kWavesDepthLimit = 127.0;

GridNode* grid_node(WarpGrid* grid, int32_t column, int32_t row) {
  return grid->nodes + row * grid->node_columns + column;
}

// A layout's shade, truncated, kept inside the 8-bit field. Only a negative
// depth (a negative wave amplitude) goes past 255; such shades stay at 255,
// the texture's own colour, instead of wrapping round to dark values.
uint8_t grid_shade_clamp(double shade) {
  const double truncated = std::trunc(shade);
  if (truncated >= 255.0) return 255;
  if (truncated <= 0.0) return 0;
  return static_cast<uint8_t>(truncated);
}

}  // namespace

WarpGrid* grid_create(int32_t columns, int32_t rows, const Image* texture) {
  WarpGrid* grid = static_cast<WarpGrid*>(std::calloc(1, sizeof(WarpGrid)));
  if (!grid) return nullptr;
  grid->texture = texture;
  grid->node_columns = columns + 1;
  grid->node_rows = rows + 1;
  // Remainders are dropped, so the cells never reach past 320x240 from (0, 0).
  grid->cell_width = kFrameWidth / columns;
  grid->cell_height = kFrameHeight / rows;
  const size_t count = size_t(grid->node_columns) * size_t(grid->node_rows);
  grid->nodes = static_cast<GridNode*>(std::calloc(count, sizeof(GridNode)));
  if (!grid->nodes) {
    std::free(grid);
    return nullptr;
  }
  return grid;
}

void grid_free(WarpGrid* grid) {
  if (!grid) return;
  std::free(grid->nodes);
  std::free(grid);
}

void grid_layout_ripple(WarpGrid* grid, double phase, double amplitude, double frequency) {
  const int32_t cx = (grid->node_columns / 2) * grid->cell_width;
  const int32_t cy = (grid->node_rows / 2) * grid->cell_height;
  const double k = kPi / cx;
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      const double dx = double(j * grid->cell_width - cx);
      const double dy = double(i * grid->cell_height - cy);
      const double dist = std::sqrt(dx * dx + dy * dy);
      double nx = 0.0;
      double ny = 0.0;
      if (dist != 0.0) {
        nx = dx / dist;
        ny = dy / dist;
      }
      const double w = amplitude * std::sin(frequency * (k * dist - phase));
      GridNode* node = grid_node(grid, j, i);
      node->u = static_cast<int32_t>(double(j * grid->cell_width) + w * nx);
      node->v = static_cast<int32_t>(double(i * grid->cell_height) + w * ny);
      node->shade = 255;
    }
  }
}

void grid_layout_waves(WarpGrid* grid, double x_periods, double y_periods, double amplitude,
                       double x_phase, double y_phase) {
  const double step_x = x_periods * kTwoPi / grid->node_columns;
  const double step_y = y_periods * kTwoPi / grid->node_rows;
  double m = 3.0 * amplitude;
  if (m > kWavesDepthLimit) m = kWavesDepthLimit;
  if (m < -kWavesDepthLimit) m = -kWavesDepthLimit;
  // The angles grow by repeated addition, not by multiplication.
  double y_angle = y_periods * -kPi;
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    const double sy = std::sin(y_angle - y_phase);
    const double cy = std::cos(y_angle - y_phase);
    double x_angle = x_periods * -kPi;
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      const double sx = std::sin(x_angle - x_phase);
      const double cx = std::cos(x_angle - x_phase);
      GridNode* node = grid_node(grid, j, i);
      node->u = static_cast<int32_t>(double(j * grid->cell_width) + sy * cx * amplitude);
      node->v = static_cast<int32_t>(double(i * grid->cell_height) + cy * sx * amplitude);
      node->shade = grid_shade_clamp(sy * sx * m - (m - 255.0));
      x_angle += step_x;
    }
    y_angle += step_y;
  }
}

namespace {

// A texture coordinate brought into 0..size-1: a negative one is mirrored
// about 0 (size + |t|, so -1 reads 1), then everything wraps by the remainder.
// Unsigned 32-bit arithmetic, so even the most negative t has its magnitude.
uint32_t grid_wrap(int32_t t, uint32_t size) {
  const uint32_t mirrored = t < 0 ? size - static_cast<uint32_t>(t) : static_cast<uint32_t>(t);
  return mirrored % size;
}

// The same without a division in the common cases (within one size past the
// far edge, or one size mirrored), the remainder only beyond.
uint32_t grid_wrap_fast(int32_t t, uint32_t size) {
  uint32_t mirrored = t < 0 ? size - static_cast<uint32_t>(t) : static_cast<uint32_t>(t);
  if (mirrored >= size) {
    mirrored -= size;
    if (mirrored >= size) mirrored %= size;
  }
  return mirrored;
}

// Each channel becomes floor(channel * (shade + 2) / 256), the top byte 0:
// red and blue in one multiplication, green in another. 255 * 257 < 65536, so
// no channel reaches its neighbour.
uint32_t grid_shade_pixel(uint32_t t, int32_t shade) {
  const uint32_t m = static_cast<uint32_t>(shade) + 2;
  return ((((t & 0x00FF00FF) * m) & 0xFF00FF00) | (((t & 0x0000FF00) * m) & 0x00FF0000)) >> 8;
}

int32_t grid_shade_limit(int32_t ts) {
  return ts < 0 ? 0 : (ts > 255 ? 255 : ts);
}

// Edge step of one coordinate: the integer difference of two nodes divided by
// the cell size, in single precision.
float grid_edge_step(int32_t from, int32_t to, float size) {
  return static_cast<float>(int64_t{to} - from) / size;
}

}  // namespace

void grid_render_reference(const WarpGrid* grid, FrameBuffer* frame) {
  const Image* texture = grid->texture;
  const uint32_t* texels = static_cast<const uint32_t*>(texture->pixels);
  const int32_t cw = grid->cell_width;
  const int32_t ch = grid->cell_height;
  const float w = static_cast<float>(cw);
  const float h = static_cast<float>(ch);
  for (int32_t i = 0; i + 1 < grid->node_rows; ++i) {
    for (int32_t j = 0; j + 1 < grid->node_columns; ++j) {
      const GridNode& tl = grid->nodes[i * grid->node_columns + j];
      const GridNode& tr = grid->nodes[i * grid->node_columns + j + 1];
      const GridNode& bl = grid->nodes[(i + 1) * grid->node_columns + j];
      const GridNode& br = grid->nodes[(i + 1) * grid->node_columns + j + 1];
      float ul = static_cast<float>(tl.u), vl = static_cast<float>(tl.v);
      float sl = static_cast<float>(tl.shade);
      float ur = static_cast<float>(tr.u), vr = static_cast<float>(tr.v);
      float sr = static_cast<float>(tr.shade);
      const float ul_step = grid_edge_step(tl.u, bl.u, h), vl_step = grid_edge_step(tl.v, bl.v, h);
      const float sl_step = grid_edge_step(tl.shade, bl.shade, h);
      const float ur_step = grid_edge_step(tr.u, br.u, h), vr_step = grid_edge_step(tr.v, br.v, h);
      const float sr_step = grid_edge_step(tr.shade, br.shade, h);
      for (int32_t py = 0; py < ch; ++py) {
        const float du = (ur - ul) / w, dv = (vr - vl) / w, ds = (sr - sl) / w;
        float u = ul, v = vl, s = sl;
        uint32_t* dst =
            frame->pixels + (grid->origin_y + i * ch + py) * kFrameWidth + grid->origin_x + j * cw;
        for (int32_t px = 0; px < cw; ++px) {
          // Step first, then sample: a row covers (left, right].
          u += du;
          v += dv;
          s += ds;
          const uint32_t tu = grid_wrap(static_cast<int32_t>(u), texture->width);
          const uint32_t tv = grid_wrap(static_cast<int32_t>(v), texture->height);
          const int32_t ts = grid_shade_limit(static_cast<int32_t>(s));
          dst[px] = grid_shade_pixel(texels[size_t{tv} * texture->width + tu], ts);
        }
        ul += ul_step;
        vl += vl_step;
        sl += sl_step;
        ur += ur_step;
        vr += vr_step;
        sr += sr_step;
      }
    }
  }
}

void grid_render(const WarpGrid* grid, FrameBuffer* frame) {
  const Image* texture = grid->texture;
  const uint32_t* texels = static_cast<const uint32_t*>(texture->pixels);
  const uint32_t tex_width = texture->width;
  const uint32_t tex_height = texture->height;
  const int32_t cw = grid->cell_width;
  const int32_t ch = grid->cell_height;
  const float w = static_cast<float>(cw);
  const float h = static_cast<float>(ch);
  for (int32_t i = 0; i + 1 < grid->node_rows; ++i) {
    const GridNode* top = grid->nodes + i * grid->node_columns;
    const GridNode* bottom = top + grid->node_columns;
    uint32_t* cell_dst = frame->pixels + (grid->origin_y + i * ch) * kFrameWidth + grid->origin_x;
    for (int32_t j = 0; j + 1 < grid->node_columns; ++j, cell_dst += cw) {
      const GridNode& tl = top[j];
      const GridNode& tr = top[j + 1];
      const GridNode& bl = bottom[j];
      const GridNode& br = bottom[j + 1];
      float ul = static_cast<float>(tl.u), vl = static_cast<float>(tl.v);
      float sl = static_cast<float>(tl.shade);
      float ur = static_cast<float>(tr.u), vr = static_cast<float>(tr.v);
      float sr = static_cast<float>(tr.shade);
      const float ul_step = grid_edge_step(tl.u, bl.u, h), vl_step = grid_edge_step(tl.v, bl.v, h);
      const float sl_step = grid_edge_step(tl.shade, bl.shade, h);
      const float ur_step = grid_edge_step(tr.u, br.u, h), vr_step = grid_edge_step(tr.v, br.v, h);
      const float sr_step = grid_edge_step(tr.shade, br.shade, h);
      uint32_t* dst = cell_dst;
      for (int32_t py = 0; py < ch; ++py, dst += kFrameWidth) {
        const float du = (ur - ul) / w, dv = (vr - vl) / w, ds = (sr - sl) / w;
        float u = ul, v = vl, s = sl;
        for (int32_t px = 0; px < cw; ++px) {
          u += du;
          v += dv;
          s += ds;
          const uint32_t tu = grid_wrap_fast(static_cast<int32_t>(u), tex_width);
          const uint32_t tv = grid_wrap_fast(static_cast<int32_t>(v), tex_height);
          const int32_t ts = grid_shade_limit(static_cast<int32_t>(s));
          dst[px] = grid_shade_pixel(texels[size_t{tv} * tex_width + tu], ts);
        }
        ul += ul_step;
        vl += vl_step;
        sl += sl_step;
        ur += ur_step;
        vr += vr_step;
        sr += sr_step;
      }
    }
  }
}

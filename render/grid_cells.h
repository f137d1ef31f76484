#pragma once
// What the warp grid's forms share: the wrap of texture coordinates, the
// shade of a texel, the edge steps, and the plain cell-by-cell walk that the
// reference and the fast forms' fallback both are. Internal to the renderer.

#include <cstddef>
#include <cstdint>

#include "render/grid.h"

// A texture coordinate brought into 0..size-1: a negative one is mirrored
// about 0 (size + |t|, so -1 reads 1), then everything wraps by the remainder.
// Unsigned 32-bit arithmetic, so even the most negative t has its magnitude.
inline uint32_t grid_wrap(int32_t t, uint32_t size) {
  const uint32_t mirrored = t < 0 ? size - static_cast<uint32_t>(t) : static_cast<uint32_t>(t);
  return mirrored % size;
}

// The same without a division in the common cases (within one size past the
// far edge, or one size mirrored), the remainder only beyond.
inline uint32_t grid_wrap_fast(int32_t t, uint32_t size) {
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
inline uint32_t grid_shade_pixel(uint32_t t, int32_t shade) {
  const uint32_t m = static_cast<uint32_t>(shade) + 2;
  return ((((t & 0x00FF00FF) * m) & 0xFF00FF00) | (((t & 0x0000FF00) * m) & 0x00FF0000)) >> 8;
}

inline int32_t grid_shade_limit(int32_t ts) {
  return ts < 0 ? 0 : (ts > 255 ? 255 : ts);
}

// Edge step of one coordinate: the integer difference of two nodes divided by
// the cell size, in single precision.
inline float grid_edge_step(int32_t from, int32_t to, float size) {
  return static_cast<float>(int64_t{to} - from) / size;
}

// The grid drawn cell by cell, pixel by pixel: each cell's left and right
// edges step down by their per-row quotients, and each pixel row steps across
// from left to right. Wrap brings texture coordinates into the texture;
// grid_wrap and grid_wrap_fast give the same values, so both forms give the
// same bits.
template <uint32_t (*Wrap)(int32_t, uint32_t)>
void grid_render_cells(const WarpGrid* grid, FrameBuffer* frame) {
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
          // Step first, then sample: a row covers (left, right].
          u += du;
          v += dv;
          s += ds;
          const uint32_t tu = Wrap(static_cast<int32_t>(u), tex_width);
          const uint32_t tv = Wrap(static_cast<int32_t>(v), tex_height);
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

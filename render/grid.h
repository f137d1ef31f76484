#pragma once
// Warp grid: a texture drawn through a coarse grid of displaced, shaded nodes.

#include <cstdint>

#include "render/frame.h"
#include "render/image.h"

struct GridNode {
  int32_t u;      // texture column shown at the node's screen point
  int32_t v;      // texture row shown at the node's screen point
  uint8_t shade;  // 0 darkest .. 254, 255 the texture's own colour
};

struct WarpGrid {
  GridNode* nodes;       // node_columns * node_rows, row-major; owned
  int32_t node_columns;  // cell columns + 1
  int32_t node_rows;     // cell rows + 1
  int32_t origin_x;
  int32_t origin_y;
  int32_t cell_width;
  int32_t cell_height;
  const Image* texture;  // 0xAARRGGBB pixels (frame order); not owned
};

// columns 1..320, rows 1..240; null when an allocation fails.
WarpGrid* grid_create(int32_t columns, int32_t rows, const Image* texture);
void grid_free(WarpGrid* grid);  // null does nothing

void grid_layout_ripple(WarpGrid* grid, double phase, double amplitude, double frequency);
void grid_layout_waves(WarpGrid* grid, double x_periods, double y_periods, double amplitude,
                       double x_phase, double y_phase);
void grid_render(const WarpGrid* grid, FrameBuffer* frame);

// The plain incremental form of grid_render, the reference the fast form
// matches bit for bit.
void grid_render_reference(const WarpGrid* grid, FrameBuffer* frame);

// The fast forms grid_render chooses between at run time, each the same bits
// as the reference. grid_render_avx2 needs a processor with AVX2.
void grid_render_sse2(const WarpGrid* grid, FrameBuffer* frame);
bool grid_render_avx2_available();
void grid_render_avx2(const WarpGrid* grid, FrameBuffer* frame);

// Warp grid: a texture drawn through a coarse grid of displaced, shaded nodes.

#include "render/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/grid_cells.h"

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
  // Counts outside 1..320 and 1..240 would give cells of no size (or a
  // division by zero); such a grid is refused like a failed allocation.
  if (columns < 1 || columns > kFrameWidth || rows < 1 || rows > kFrameHeight) return nullptr;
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
  const int32_t centre_column = grid->node_columns / 2;
  const int32_t centre_row = grid->node_rows / 2;
  const int32_t cx = centre_column * grid->cell_width;
  const int32_t cy = centre_row * grid->cell_height;
  const double k = kPi / cx;
  // The distance and the displacement depend only on how many nodes away from
  // the centre a node lies in each direction, not on which side: nodes
  // mirrored about the centre row or column get the same square root and sine
  // (the same operations on the same values), so these are worked out once
  // per pair of rows and per pair of columns (for grids of up to 321 node
  // columns, which is all that grid_create makes; wider ones go node by node).
  constexpr int32_t kMaxReach = kFrameWidth + 1;
  const int32_t column_reach = std::max(centre_column, grid->node_columns - 1 - centre_column);
  const int32_t row_reach = std::max(centre_row, grid->node_rows - 1 - centre_row);
  const bool by_pairs = column_reach < kMaxReach;
  double reach_dist[kMaxReach], reach_w[kMaxReach];
  for (int32_t b = 0; b <= row_reach; ++b) {
    const double dy_reach = double(b * grid->cell_height);
    if (by_pairs) {
      for (int32_t a = 0; a <= column_reach; ++a) {
        const double dx_reach = double(a * grid->cell_width);
        reach_dist[a] = std::sqrt(dx_reach * dx_reach + dy_reach * dy_reach);
        reach_w[a] = amplitude * std::sin(frequency * (k * reach_dist[a] - phase));
      }
    }
    for (int32_t side = 0; side < (b == 0 ? 1 : 2); ++side) {
      const int32_t i = side == 0 ? centre_row - b : centre_row + b;
      if (i < 0 || i >= grid->node_rows) continue;
      for (int32_t j = 0; j < grid->node_columns; ++j) {
        const double dx = double(j * grid->cell_width - cx);
        const double dy = double(i * grid->cell_height - cy);
        const int32_t a = std::abs(j - centre_column);
        const double dist = by_pairs ? reach_dist[a] : std::sqrt(dx * dx + dy * dy);
        double nx = 0.0;
        double ny = 0.0;
        if (dist != 0.0) {
          nx = dx / dist;
          ny = dy / dist;
        }
        const double w =
            by_pairs ? reach_w[a] : amplitude * std::sin(frequency * (k * dist - phase));
        GridNode* node = grid_node(grid, j, i);
        node->u = static_cast<int32_t>(double(j * grid->cell_width) + w * nx);
        node->v = static_cast<int32_t>(double(i * grid->cell_height) + w * ny);
        node->shade = 255;
      }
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
  // The angles grow by repeated addition, not by multiplication. The column
  // angle starts again at the same value on every row and takes the same
  // steps, so its sines and cosines are the same on every row: they are
  // worked out once (for grids of up to 321 node columns, which is all that
  // grid_create makes).
  constexpr int32_t kMaxCachedColumns = kFrameWidth + 1;
  double column_sin[kMaxCachedColumns], column_cos[kMaxCachedColumns];
  const bool cached = grid->node_columns <= kMaxCachedColumns;
  if (cached) {
    double x_angle = x_periods * -kPi;
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      column_sin[j] = std::sin(x_angle - x_phase);
      column_cos[j] = std::cos(x_angle - x_phase);
      x_angle += step_x;
    }
  }
  double y_angle = y_periods * -kPi;
  for (int32_t i = 0; i < grid->node_rows; ++i) {
    const double sy = std::sin(y_angle - y_phase);
    const double cy = std::cos(y_angle - y_phase);
    double x_angle = x_periods * -kPi;
    for (int32_t j = 0; j < grid->node_columns; ++j) {
      const double sx = cached ? column_sin[j] : std::sin(x_angle - x_phase);
      const double cx = cached ? column_cos[j] : std::cos(x_angle - x_phase);
      GridNode* node = grid_node(grid, j, i);
      node->u = static_cast<int32_t>(double(j * grid->cell_width) + sy * cx * amplitude);
      node->v = static_cast<int32_t>(double(i * grid->cell_height) + cy * sx * amplitude);
      node->shade = grid_shade_clamp(sy * sx * m - (m - 255.0));
      x_angle += step_x;
    }
    y_angle += step_y;
  }
}

void grid_render_reference(const WarpGrid* grid, FrameBuffer* frame) {
  grid_render_cells<grid_wrap>(grid, frame);
}

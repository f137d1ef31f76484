// Scenes 3 and 4: from the rings to the warp grid, the grid's four periods
// and the fade to black that ends the show.

#include <cmath>
#include <cstring>

#include "render/grid.h"
#include "render/image.h"
#include "stage/clock.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

namespace {

// Grid angles wrap at W or more (ring angles only above it), one W a frame.
void grid_angles_wrap(double* slow, double* fast) {
  if (*fast >= kAngleWrap) *fast -= kAngleWrap;
  if (*slow >= kAngleWrap) *slow -= kAngleWrap;
}

// Each period lasts until the timer passes this: 640 steps at half a unit.
constexpr double kPeriodLength = 320;

}  // namespace

void run_scene_3(DemoState* state) {
  double ring_angle_slow = state->ring_angle_slow;
  double ring_angle_fast = state->ring_angle_fast;
  double level = 0.0;
  double grid_angle_slow = 0.0;
  double grid_angle_fast = 0.0;

  if (g_quit == 0) {
    bool last = false;
    for (;;) {
      const double step = scene_begin_frame();
      ring_angle_slow = ring_angle_slow + 0.01 * step;
      ring_angle_fast = ring_angle_fast + 0.02 * step;
      level = level + step;
      if (level > 255) {
        level = 255;
        last = true;
      }
      const auto lev = static_cast<int32_t>(level);
      if (ring_angle_slow > kAngleWrap) ring_angle_slow -= kAngleWrap;
      if (ring_angle_fast > kAngleWrap) ring_angle_fast -= kAngleWrap;
      // The grid angles move by the float copy of the step, not by the step:
      // their path differs from the ring angles' in the last bits.
      grid_angle_fast = grid_angle_fast + 0.02 * static_cast<double>(g_frame_step);
      grid_angle_slow = grid_angle_slow + 0.01 * static_cast<double>(g_frame_step);
      grid_angles_wrap(&grid_angle_slow, &grid_angle_fast);

      draw_rings_picture(state, ring_angle_slow, ring_angle_fast, g_layer_a);
      grid_layout_scene_waves(state, grid_angle_slow, grid_angle_fast);
      grid_render(state->grid, g_layer_b);
      draw_grid_overlays(state, g_layer_b);
      crossfade_frames(g_layer_a, g_layer_b, lev, g_frame_main);
      scene_end_frame();
      if (g_quit != 0 || last) break;
    }
  }

  state->grid_angle_slow = grid_angle_slow;
  state->grid_angle_fast = grid_angle_fast;
}

void run_scene_4(DemoState* state) {
  double grid_angle_slow = state->grid_angle_slow;
  double grid_angle_fast = state->grid_angle_fast;
  // Black for the whole scene: the target of the final fade.
  std::memset(g_layer_a, 0, sizeof(FrameBuffer));
  double timer = 0.0;
  uint32_t period = 0;
  double fade = 0.0;

  const Image* frame = state->images[kImageFrame];
  const Image* light = state->images[kImageLight];
  const Image* bird = state->images[kImageBird];
  const Image* branch = state->images[kImageBranch];

  while (g_quit == 0) {
    const double step = scene_begin_frame();
    grid_angle_fast = grid_angle_fast + 0.02 * step;
    grid_angle_slow = grid_angle_slow + 0.01 * step;
    timer = timer + 0.5 * step;
    grid_angles_wrap(&grid_angle_slow, &grid_angle_fast);
    if (timer > kPeriodLength) {  // one period a frame at most
      period = period + 1;
      timer = timer - kPeriodLength;
    }
    int32_t lev = 0;
    if (period >= 4) {
      fade = fade + step;
      if (fade >= 255) {
        fade = 255;
        g_quit = 1;
      }
      lev = static_cast<int32_t>(fade);
    }

    if (period <= 1) {
      grid_layout_scene_waves(state, grid_angle_slow, grid_angle_fast);
    } else {
      grid_layout_ripple(state->grid, grid_angle_slow, 20 * std::sin(grid_angle_slow) + 21, 5);
    }
    grid_render(state->grid, g_frame_main);
    if (period == 0) {
      draw_grid_overlays(state, g_frame_main);
    } else if (period == 1) {
      blit_rgba_image(frame, 0, 0, g_frame_main);
    } else if (period == 2) {
      blit_rgba_image(light, 0, 0, g_frame_main);
      blit_tinted_mask(branch, 0, 0, 0x000000, g_frame_main);
    } else {
      blit_rgba_image(light, 0, 0, g_frame_main);
      blit_tinted_mask(bird, 0, 0, 0x000000, g_frame_main);
      if (period >= 4) crossfade_frames(g_frame_main, g_layer_a, lev, g_frame_main);
    }
    scene_end_frame();
  }
}
